/* The floor of `quarn check` on a spec tree: a C program that walks the
 * tree, reads every "*.quarn.md" file into one reused buffer and parses it
 * with cmark, freeing each tree before the next. Prints the number of files
 * parsed; exits 1 when a directory or file cannot be read. */
#include <cmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char* buffer;
static size_t capacity;
static size_t parsed;

static int ends_with_spec_suffix(const char* name) {
    static const char suffix[] = ".quarn.md";
    const size_t n = strlen(name);
    return n >= sizeof suffix - 1 && strcmp(name + n - (sizeof suffix - 1), suffix) == 0;
}

static int parse_file(int dir, const char* name) {
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t size = 0;
    for (;;) {
        if (capacity - size < 4096) {
            capacity = capacity == 0 ? 65536 : capacity * 2;
            buffer = realloc(buffer, capacity);
            if (buffer == NULL) return -1;
        }
        const ssize_t got = read(fd, buffer + size, capacity - size);
        if (got < 0) {
            close(fd);
            return -1;
        }
        if (got == 0) break;
        size += (size_t)got;
    }
    close(fd);
    cmark_node* doc = cmark_parse_document(buffer, size, CMARK_OPT_DEFAULT);
    cmark_node_free(doc);
    ++parsed;
    return 0;
}

static int walk(int dir) {
    DIR* stream = fdopendir(dir);
    if (stream == NULL) return -1;
    int status = 0;
    for (struct dirent* entry; status == 0 && (entry = readdir(stream)) != NULL;) {
        if (entry->d_name[0] == '.') continue;
        if (entry->d_type == DT_DIR) {
            const int child = openat(dirfd(stream), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            status = child < 0 ? -1 : walk(child);
        } else if (ends_with_spec_suffix(entry->d_name)) {
            status = parse_file(dirfd(stream), entry->d_name);
        }
    }
    closedir(stream);
    return status;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: read_parse DIR\n", stderr);
        return 2;
    }
    const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0 || walk(root) != 0) {
        perror(argv[1]);
        return 1;
    }
    printf("%zu\n", parsed);
    return 0;
}
