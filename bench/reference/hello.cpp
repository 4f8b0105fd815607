// The start-up reference: a dynamically linked C++ hello world.
#include <iostream>

int main() {
    std::cout << "hello\n";
    return 0;
}
