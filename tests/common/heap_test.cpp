/*
 * Tests prefer_large_pages on anonymous mappings by reading each mapping's VmFlags line from
 * /proc/self/smaps. The "hg" flag must appear only on the whole, aligned large pages inside the
 * given range, never on the partial pages around them, and never when the range holds no whole
 * large page.
 */
#include "common/heap.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quarn::common {
namespace {

// 2 << 20 is 2 MiB, the large page size the alignment arithmetic below assumes.
constexpr std::size_t kLargePage = 2 << 20;

// The flags the kernel lists for the mapping that holds `address`.
std::optional<std::string> mapping_flags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = at >= begin && at < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line;
        }
    }
    return std::nullopt;
}

bool marked_large(const void* address) {
    const std::optional<std::string> flags = mapping_flags(address);
    // The kernel lists "hg" in VmFlags for a range advised to use huge pages.
    return flags && flags->find(" hg") != std::string::npos;
}

struct Mapping {
    // An anonymous private read-write mapping, unmapped when the object is destroyed; data is
    // MAP_FAILED if mmap fails, which the tests check.
    explicit Mapping(std::size_t size) : size(size) {
        data = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~Mapping() { ::munmap(data, size); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    char* data;
    std::size_t size;
};

TEST(PreferLargePages, MarksTheWholeLargePagesInsideAndNothingAround) {
    // Any readable address works here; no flags at all means smaps cannot be read.
    if (!mapping_flags(&kLargePage)) GTEST_SKIP() << "no /proc/self/smaps";
    Mapping mapping(4 * kLargePage);
    ASSERT_NE(mapping.data, MAP_FAILED);
    const auto base = reinterpret_cast<std::uintptr_t>(mapping.data);
    // Rounding base + 2 MiB down gives the first aligned address after base. For example, base
    // 0x7f0000100000 gives 0x7f0000200000. Four large pages leave room for at least two whole ones
    // from there.
    char* first_whole = reinterpret_cast<char*>((base + kLargePage) & ~(kLargePage - 1));

    // From one byte past the start: the first whole large page is the next
    // aligned one, and what lies before it keeps its small pages.
    prefer_large_pages(mapping.data + 1, mapping.size - 1);
    EXPECT_TRUE(marked_large(first_whole));
    EXPECT_TRUE(marked_large(first_whole + kLargePage));
    // The byte before the first whole page lies in the partial head, which must stay unmarked.
    EXPECT_FALSE(marked_large(first_whole - 1));

    // Marked memory is ordinary memory.
    std::memset(first_whole, 7, kLargePage);
    EXPECT_EQ(first_whole[kLargePage - 1], 7);
}

TEST(PreferLargePages, LeavesABlockSmallerThanALargePageAlone) {
    if (!mapping_flags(&kLargePage)) GTEST_SKIP() << "no /proc/self/smaps";
    Mapping mapping(kLargePage);
    ASSERT_NE(mapping.data, MAP_FAILED);
    // The range is 4096 bytes short of one large page, so no whole aligned large page fits inside
    // it.
    prefer_large_pages(mapping.data, mapping.size - 4096);
    EXPECT_FALSE(marked_large(mapping.data));
}

}  // namespace
}  // namespace quarn::common
