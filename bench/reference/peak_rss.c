/* Runs a program and writes its peak resident memory, in KiB, on standard
 * output; the program's own output goes to /dev/null. A program started
 * straight from a benchmark that holds a large corpus would report that
 * process's peak as its own (Linux carries the address space's peak over
 * `exec`, and posix_spawn shares the parent's until then), so it is started
 * from here, a small process, with fork. Exits with the program's status. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: peak_rss PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) return 2;
    printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
