// The maker registry read from the system's ieee-data: how long one full read of the
// three registries takes (first the program's own, SystemOuiRegistry, with the files'
// pages dropped from the page cache beforehand and iconv's module and the
// transliteration locale not yet loaded in this process; then each run into a fresh
// table, warm), what the table holds, what the process's resident memory grew by to keep
// it and what of the files is mapped into it or held in the page cache, and how long Find
// takes for a table's worth of addresses and what they add (before the warm runs, whose
// freed heap would hide it), then for the same addresses again, their names known. The
// warm runs read the files one by one through AddFile, so that a name a later file
// shares with an earlier one is read back from the earlier file to be matched.
// Exits 1 when a read takes 100 ms or more, 0 with the reason when ieee-data is not
// installed.
//
// Run: ./bench/oui_registry_bench [runs]
#include "model/oui_registry.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr const char* FILES[OUI_BLOCK_COUNT] = {"/usr/share/ieee-data/oui.csv",
                                                "/usr/share/ieee-data/mam.csv",
                                                "/usr/share/ieee-data/oui36.csv"};
// Where update-ieee-data puts newer files, which SystemOuiRegistry reads first.
constexpr const char* NEWER_FILES[OUI_BLOCK_COUNT] = {
    "/var/lib/ieee-data/oui.csv", "/var/lib/ieee-data/mam.csv", "/var/lib/ieee-data/oui36.csv"};
constexpr double LOAD_LIMIT_MS = 100.0;
constexpr int DEFAULT_RUNS = 20;
constexpr int LOOKUPS = 10240;

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// From smaps_rollup, which walks the page tables; status's counters are per-CPU
// estimates that can lag by hundreds of KiB.
struct Resident {
    long rss = -1;                           // KiB
    long anon = -1;                          // KiB: the heap and other private memory
    long File() const { return rss - anon; } // pages of mapped files: code, iconv's module
};

Resident ResidentNow() {
    Resident r;
    std::FILE* rollup = std::fopen("/proc/self/smaps_rollup", "r");
    if (rollup == nullptr) {
        return r;
    }
    char line[256];
    while (std::fgets(line, sizeof line, rollup) != nullptr) {
        std::sscanf(line, "Rss: %ld kB", &r.rss);
        std::sscanf(line, "Anonymous: %ld kB", &r.anon);
    }
    std::fclose(rollup);
    return r;
}

// What of the registry files is mapped into the process (Rss of their mappings in smaps)
// and what of them the page cache holds (mincore over a mapping made for the count and
// never read through), in KiB.
struct FilePages {
    long mapped = 0;
    long cached = 0;
    long size = 0;
};

FilePages FilePagesNow() {
    FilePages pages;
    if (std::FILE* smaps = std::fopen("/proc/self/smaps", "r"); smaps != nullptr) {
        char line[512];
        bool registryFile = false;
        while (std::fgets(line, sizeof line, smaps) != nullptr) {
            unsigned long from;
            unsigned long to;
            if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
                registryFile = std::strstr(line, "/ieee-data/") != nullptr;
            }
            long kib;
            if (registryFile && std::sscanf(line, "Rss: %ld kB", &kib) == 1) {
                pages.mapped += kib;
            }
        }
        std::fclose(smaps);
    }
    const long page = sysconf(_SC_PAGESIZE);
    for (const char* path : FILES) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) {
            if (fd >= 0) {
                close(fd);
            }
            continue;
        }
        auto size = static_cast<size_t>(info.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED) {
            continue;
        }
        std::vector<unsigned char> in((size + static_cast<size_t>(page) - 1) /
                                      static_cast<size_t>(page));
        if (mincore(map, size, in.data()) == 0) {
            for (unsigned char c : in) {
                pages.cached += (c & 1) != 0 ? page / 1024 : 0;
            }
        }
        pages.size += static_cast<long>(in.size()) * page / 1024;
        munmap(map, size);
    }
    return pages;
}

// Asks the kernel to drop the files' cached pages, so the first read goes to the disk
// (as far as the disk's own cache allows).
void DropFromPageCache(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

std::unique_ptr<OuiRegistry> Load(bool* complete) {
    auto registry = std::make_unique<OuiRegistry>();
    *complete = true;
    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        *complete = registry->AddFile(static_cast<OuiBlock>(b), FILES[b]) && *complete;
    }
    return registry;
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : DEFAULT_RUNS;

    for (int b = OUI_MA_L; b < OUI_BLOCK_COUNT; ++b) {
        DropFromPageCache(NEWER_FILES[b]);
        DropFromPageCache(FILES[b]);
    }
    Resident before = ResidentNow();
    Clock::time_point start = Clock::now();
    const OuiRegistry* kept = &SystemOuiRegistry();
    double cold = MillisecondsSince(start);
    Resident after = ResidentNow();
    FilePages files = FilePagesNow();
    bool complete =
        kept->Count(OUI_MA_L) > 0 && kept->Count(OUI_MA_M) > 0 && kept->Count(OUI_MA_S) > 0;
    if (!complete) {
        std::printf("SKIP: ieee-data is not installed (%s and the others)\n", FILES[OUI_MA_L]);
        return 0;
    }

    // Addresses spread over the whole table, and the first address of every MA-L block:
    // a table of as many makers as it has entries, far more than a real network's.
    uint32_t seed = 12345;
    std::vector<uint8_t> macs(LOOKUPS * 6);
    for (int i = 0; i < LOOKUPS; ++i) {
        uint8_t* mac = &macs[static_cast<size_t>(i) * 6];
        if (i % 2 == 0) {
            uint64_t prefix =
                kept->PrefixAt(OUI_MA_L, static_cast<size_t>(i) % kept->Count(OUI_MA_L));
            mac[0] = static_cast<uint8_t>(prefix >> 16);
            mac[1] = static_cast<uint8_t>(prefix >> 8);
            mac[2] = static_cast<uint8_t>(prefix);
        } else {
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                mac[k] = static_cast<uint8_t>(seed >> 16) & 0xFC;
            }
        }
        mac[3] = static_cast<uint8_t>(i);
        mac[4] = static_cast<uint8_t>(i >> 8);
        mac[5] = 1;
    }
    size_t bytesBefore = kept->Bytes();
    Resident beforeFind = ResidentNow();
    int named = 0;
    start = Clock::now();
    for (int i = 0; i < LOOKUPS; ++i) {
        named += kept->Find(&macs[static_cast<size_t>(i) * 6]).kind == MakerKind::NAMED;
    }
    double lookups = MillisecondsSince(start);
    Resident afterFind = ResidentNow();
    int namedAgain = 0;
    start = Clock::now();
    for (int i = 0; i < LOOKUPS; ++i) {
        namedAgain += kept->Find(&macs[static_cast<size_t>(i) * 6]).kind == MakerKind::NAMED;
    }
    double lookupsAgain = MillisecondsSince(start);

    std::vector<double> times;
    size_t warmBytes = 0;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        std::unique_ptr<OuiRegistry> again = Load(&complete);
        times.push_back(MillisecondsSince(start));
        warmBytes = again->Bytes();
    }
    std::sort(times.begin(), times.end());
    double worst = std::max(cold, times.back());

    std::printf("registry: MA-L %zu, MA-M %zu, MA-S %zu prefixes, %zu rows skipped, table %.0f "
                "KiB (Bytes)\n",
                kept->Count(OUI_MA_L), kept->Count(OUI_MA_M), kept->Count(OUI_MA_S),
                kept->SkippedRows(), static_cast<double>(bytesBefore) / 1024.0);
    std::printf("resident grew over the first read: %ld KiB (%ld KiB private, %ld KiB of mapped "
                "files), from smaps_rollup\n",
                after.rss - before.rss, after.anon - before.anon, after.File() - before.File());
    std::printf(
        "files after the first read: %ld KiB of their pages mapped into the process, %ld KiB "
        "of their %ld KiB in the page cache (the kernel's, in no process's resident "
        "figure)\n",
        files.mapped, files.cached, files.size);
    std::printf("read: first %.1f ms (files dropped from the page cache); then over %d runs "
                "median %.1f ms, worst %.1f ms (target < %.0f ms: %s), table %.0f KiB\n",
                cold, runs, times[times.size() / 2], times.back(), LOAD_LIMIT_MS,
                worst < LOAD_LIMIT_MS ? "met" : "MISSED", static_cast<double>(warmBytes) / 1024.0);
    std::printf("find: %d addresses in %.2f ms (%.0f ns each), %d named; table then %.0f KiB, "
                "resident %+ld KiB (%+ld KiB private)\n",
                LOOKUPS, lookups, lookups * 1e6 / LOOKUPS, named,
                static_cast<double>(kept->Bytes()) / 1024.0, afterFind.rss - beforeFind.rss,
                afterFind.anon - beforeFind.anon);
    std::printf("find again, names known: %d addresses in %.2f ms (%.0f ns each), %d named\n",
                LOOKUPS, lookupsAgain, lookupsAgain * 1e6 / LOOKUPS, namedAgain);
    return worst < LOAD_LIMIT_MS ? 0 : 1;
}
