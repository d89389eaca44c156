// The maker registry read from the system's ieee-data: how long one full read of the
// three registries takes (first the program's own, SystemOuiRegistry, cold in this
// process: iconv's module and the transliteration locale are loaded then; then each run
// into a fresh table), what the table holds and what the process's resident memory grew
// by to keep it, and how long
// Find takes for a table's worth of addresses. Exits 1 when a read takes 100 ms or more,
// 0 with the reason when ieee-data is not installed.
//
// Run: ./bench/oui_registry_bench [runs]
#include "model/oui_registry.h"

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
constexpr double LOAD_LIMIT_MS = 100.0;
constexpr int DEFAULT_RUNS = 20;
constexpr int LOOKUPS = 10240;

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Resident {
    long anon = -1; // KiB: the heap and other private memory
    long file = -1; // KiB: pages of mapped files (code, iconv's module, locale data)
};

Resident ResidentNow() {
    Resident r;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return r;
    }
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        std::sscanf(line, "RssAnon: %ld kB", &r.anon);
        std::sscanf(line, "RssFile: %ld kB", &r.file);
    }
    std::fclose(status);
    return r;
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

    Resident before = ResidentNow();
    Clock::time_point start = Clock::now();
    const OuiRegistry* kept = &SystemOuiRegistry();
    double cold = MillisecondsSince(start);
    Resident after = ResidentNow();
    bool complete =
        kept->Count(OUI_MA_L) > 0 && kept->Count(OUI_MA_M) > 0 && kept->Count(OUI_MA_S) > 0;
    if (!complete) {
        std::printf("SKIP: ieee-data is not installed (%s and the others)\n", FILES[OUI_MA_L]);
        return 0;
    }

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        std::unique_ptr<OuiRegistry> again = Load(&complete);
        times.push_back(MillisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    double worst = std::max(cold, times.back());

    // Addresses spread over the whole table, and the first address of every MA-L block.
    uint32_t seed = 12345;
    std::vector<uint8_t> macs(LOOKUPS * 6);
    for (int i = 0; i < LOOKUPS; ++i) {
        uint8_t* mac = &macs[static_cast<size_t>(i) * 6];
        if (i % 2 == 0 && kept->Count(OUI_MA_L) > 0) {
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
    int named = 0;
    start = Clock::now();
    for (int i = 0; i < LOOKUPS; ++i) {
        named += kept->Find(&macs[static_cast<size_t>(i) * 6]).kind == MakerKind::NAMED;
    }
    double lookups = MillisecondsSince(start);

    std::printf(
        "registry: MA-L %zu, MA-M %zu, MA-S %zu prefixes, %zu rows skipped, table %.0f KiB\n",
        kept->Count(OUI_MA_L), kept->Count(OUI_MA_M), kept->Count(OUI_MA_S), kept->SkippedRows(),
        static_cast<double>(kept->Bytes()) / 1024.0);
    std::printf("resident grew over the first read: %ld KiB private (RssAnon), %ld KiB of "
                "mapped files (RssFile)\n",
                after.anon - before.anon, after.file - before.file);
    std::printf("read: first %.1f ms; then over %d runs median %.1f ms, worst %.1f ms "
                "(target < %.0f ms: %s)\n",
                cold, runs, times[times.size() / 2], times.back(), LOAD_LIMIT_MS,
                worst < LOAD_LIMIT_MS ? "met" : "MISSED");
    std::printf("find: %d addresses in %.2f ms (%.0f ns each), %d named\n", LOOKUPS, lookups,
                lookups * 1e6 / LOOKUPS, named);
    return worst < LOAD_LIMIT_MS ? 0 : 1;
}
