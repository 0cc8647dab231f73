// Regen above a 64 × 64 level of photograph segments (1,365 parents on levels 5 to 0), on one thread
// and on all threads, against the codec floor of that work: per parent, reading and decoding its four
// children and encoding and writing one segment, with plain libjpeg calls, on one and on all threads.
// The parents are written as Regen writes each level: every file to a temporary name, one sync of the
// file system, then each renamed over its old file. Each runs on a RAM disk (/dev/shm), which leaves the codec's and the
// program's own time, and on a disk, whose flushes other work on the machine slows.
// Product and floor run interleaved: five repetitions of each, in random order (unless the command line
// says otherwise); after the runs it prints the ratios of the medians, RAM disk first.
//
// Each Regen runs with the image's history (third argument 1) and without it (0).
//
// Run in a folder with MySQLParams.cfg (every change takes the image's lock on that server):
// build/bench/bench_regen [--store=FOLDER] [--bottom-level=N] [--benchmark_repetitions=N]
// The tile stores (4,096 segments each) are made once, in /dev/shm and in FOLDER (by default the
// system's temporary folder); --bottom-level=7 makes a 128 × 128 bottom level.

#include "PhotographLevel.h"
#include "Repeated.h"
#include "change/ImageChange.h"
#include "operations/ParallelCells.h"
#include "operations/RegenerateUpLevels.h"
#include "pyramid/SegmentImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int BottomLevel = 6; // 64 × 64 segments unless --bottom-level says otherwise
constexpr int SegmentSize = 256;

// The stores the benchmarks run on, by their second argument: a RAM disk and a disk.
enum TStore { RamDisk, Disk };

QString &DiskRoot()
{
    static QString root = QDir::tempPath();
    return root;
}

QString StoreRoot(int store)
{
    return store == RamDisk ? QStringLiteral("/dev/shm") : DiskRoot();
}

QString StoreFolder(int store)
{
    return StoreRoot(store) + QStringLiteral("/morvelt-bench-regen-%1/2").arg(BottomLevel);
}

QString LevelFolder(const QString &root, int level)
{
    return root + QStringLiteral("/L%1").arg(100 + level);
}

// Photograph segments on the bottom level; the upper level folders, empty.
void MakeBottomLevel(int store)
{
    for (int k = 0; k < BottomLevel; ++k)
        QDir().mkpath(LevelFolder(StoreFolder(store), k));
    WritePhotographLevel(LevelFolder(StoreFolder(store), BottomLevel), 1 << BottomLevel);
}

struct TImage {
    TCatalogueEditor Editor;
    std::unique_ptr<TSegmentImage> Image;
    explicit TImage(int store) : Image(TSegmentImage::WithoutLevels(Editor, StoreFolder(store)))
    {
        for (int k = 0; k <= BottomLevel; ++k)
            Image->Levels.push_back(std::make_unique<TImageLevel>(*Image, 100 + k, k));
    }
    void Regen()
    {
        TImageLevel &bottom = *Image->Levels.back();
        TImageChange change(bottom, QStringLiteral("Regen"));
        RegenerateUpLevels(change, bottom, TCellRect{0, 0, bottom.Division - 1, bottom.Division - 1});
        change.End();
    }
};

// CPU time of the whole process (every thread), in milliseconds: less disturbed than the wall clock by
// other work on the machine.
double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Arguments of BM_Regen: threads (0 for all), the store, then 1 with the image's history kept, 0 without.
int ThreadsOf(const benchmark::State &state)
{
    return state.range(0) == 0 ? QThread::idealThreadCount() : int(state.range(0));
}

void BM_Regen(benchmark::State &state)
{
    const int store = int(state.range(1));
    KeepHistory(state.range(2) != 0);
    MakeBottomLevel(store);
    OperationThreads().setMaxThreadCount(ThreadsOf(state));
    TImage(store).Regen(); // every parent file exists from here on, as in the timed runs
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto image = std::make_unique<TImage>(store);
        const double before = ProcessCpuMs();
        state.ResumeTiming();
        image->Regen();
        state.PauseTiming();
        cpu += ProcessCpuMs() - before;
        image.reset();
        state.ResumeTiming();
    }
    OperationThreads().setMaxThreadCount(QThread::idealThreadCount());
    state.counters["threads"] = ThreadsOf(state);
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
// Arguments: threads (0: all), store.
void ThreadsAndStores(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgsProduct({{1, 0}, {RamDisk, Disk}})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Regen)->ArgsProduct({{1, 0}, {RamDisk, Disk}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The codec floor: plain libjpeg on files, libjpeg's default error handling.

std::vector<unsigned char> ReadFile(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

void Decode(const std::vector<unsigned char> &bytes, std::vector<unsigned char> &bgrx)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    bgrx.resize(size_t(info.output_width) * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bgrx.data() + size_t(info.output_scanline) * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

// Encodes the pixels and writes them to a temporary file beside path, which its level's batch puts in
// place.
void EncodeAndWrite(const std::vector<unsigned char> &bgrx, const std::string &path)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *output = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &output, &size);
    info.image_width = info.image_height = SegmentSize;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(bgrx.data()) + size_t(info.next_scanline) * SegmentSize * 4;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const int file = ::open((path + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(file, output, size) != ssize_t(size))
        std::abort();
    ::close(file);
    std::free(output);
}

// Every parent of levels 5 to 0, a level after the one below it, from the children Regen wrote. Each
// level is written as Regen writes one: every file to a temporary name, one sync of the file system,
// then each renamed over its old file.
void CodecFloor(QThreadPool &pool, int storeIndex)
{
    const QString store = StoreFolder(storeIndex);
    const QString floor = StoreRoot(storeIndex) + QStringLiteral("/morvelt-bench-regen-%1/floor").arg(BottomLevel);
    for (int p = BottomLevel - 1; p >= 0; --p) {
        QDir().mkpath(LevelFolder(floor, p));
        const int side = 1 << p;
        QList<int> parents(side * side);
        std::iota(parents.begin(), parents.end(), 0);
        const auto parentPath = [&](int n) {
            return (LevelFolder(floor, p) + QStringLiteral("/X%1Y%2.jpg").arg(n % side).arg(n / side)).toStdString();
        };
        QtConcurrent::blockingMap(&pool, parents, [&](int n) {
            const int x = n % side, y = n / side;
            std::vector<unsigned char> pixels;
            for (int q = 0; q < 4; ++q) {
                // The bottom level has lower-case names; Regen writes capital ones.
                const QString child = LevelFolder(store, p + 1) +
                                      (p + 1 == BottomLevel ? QStringLiteral("/x%1y%2.jpg") : QStringLiteral("/X%1Y%2.jpg"))
                                          .arg(2 * x + q % 2)
                                          .arg(2 * y + q / 2);
                std::vector<unsigned char> decoded;
                Decode(ReadFile(child.toStdString()), decoded);
                if (q == 0)
                    pixels = std::move(decoded);
            }
            EncodeAndWrite(pixels, parentPath(n));
        });
        const int folder = ::open(QFile::encodeName(LevelFolder(floor, p)).constData(), O_RDONLY | O_DIRECTORY);
        if (folder < 0 || ::syncfs(folder) != 0)
            std::abort();
        ::close(folder);
        for (const int n : parents) {
            const std::string path = parentPath(n);
            std::rename((path + ".tmp").c_str(), path.c_str());
        }
    }
}

void BM_CodecFloor(benchmark::State &state)
{
    const int store = int(state.range(1));
    MakeBottomLevel(store);
    OperationThreads().setMaxThreadCount(QThread::idealThreadCount());
    TImage(store).Regen(); // the children of the upper levels
    QThreadPool pool;
    pool.setMaxThreadCount(ThreadsOf(state));
    CodecFloor(pool, store); // every floor file exists from here on
    const double before = ProcessCpuMs();
    for (auto _ : state)
        CodecFloor(pool, store);
    state.counters["threads"] = ThreadsOf(state);
    state.counters["cpu_ms"] = (ProcessCpuMs() - before) / double(state.iterations());
}
BENCHMARK(BM_CodecFloor)->Apply(ThreadsAndStores);

// The console output, and the time and CPU time of every repetition, for the ratios of the medians.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            Times[run.run_name.str()].Add(run.GetAdjustedRealTime());
            const auto cpu = run.counters.find("cpu_ms");
            if (cpu != run.counters.end())
                CpuTimes[run.run_name.str()].Add(cpu->second.value);
        }
    }
    void PrintRatios()
    {
        std::printf("\nthreads: %d; bottom level %d x %d; median (fastest to slowest repetition)\n",
                    QThread::idealThreadCount(), 1 << BottomLevel, 1 << BottomLevel);
        PrintStore(RamDisk, "RAM disk (/dev/shm), the codec's and the program's own time");
        PrintStore(Disk, qPrintable(QStringLiteral("disk (%1)").arg(DiskRoot())));
        const double ram = Times[RegenName(0, RamDisk)].Median(), disk = Times[RegenName(0, Disk)].Median();
        if (ram > 0 && disk > 0)
            std::printf("\nRegen all threads, disk / RAM disk: %.2f (goal <= 1.5)\n", disk / ram);
    }

private:
    static std::string Name(const char *benchmark, int threads, int store)
    {
        return std::string(benchmark) + "/" + std::to_string(threads) + "/" + std::to_string(store) + "/real_time";
    }
    // Regen's figures are those with the image's history unless history is 0.
    static std::string RegenName(int threads, int store, int history = 1)
    {
        return "BM_Regen/" + std::to_string(threads) + "/" + std::to_string(store) + "/" + std::to_string(history) +
               "/real_time";
    }
    void PrintStore(int store, const char *title)
    {
        TSamples &regen1 = Times[RegenName(1, store)], &regenN = Times[RegenName(0, store)];
        TSamples &bare1 = Times[RegenName(1, store, 0)], &bareN = Times[RegenName(0, store, 0)];
        TSamples &floor1 = Times[Name("BM_CodecFloor", 1, store)], &floorN = Times[Name("BM_CodecFloor", 0, store)];
        if (regen1.Empty() || regenN.Empty() || floor1.Empty() || floorN.Empty())
            return;
        std::printf("\n%s:\n", title);
        std::printf("  Regen 1 thread %s, all threads %s\n", regen1.Text(1, "ms").c_str(), regenN.Text(1, "ms").c_str());
        std::printf("  codec floor 1 thread %s, all threads %s\n", floor1.Text(1, "ms").c_str(), floorN.Text(1, "ms").c_str());
        std::printf("  Regen 1 thread / codec floor 1 thread:       %.3f (goal <= 1.15)\n", regen1.Median() / floor1.Median());
        std::printf("  Regen all threads / codec floor all threads: %.3f (goal <= 1.3)\n", regenN.Median() / floorN.Median());
        std::printf("  Regen 1 thread / Regen all threads:          %.2f\n", regen1.Median() / regenN.Median());
        std::printf("  codec floor 1 thread / all threads:          %.2f\n", floor1.Median() / floorN.Median());
        if (!bare1.Empty() && !bareN.Empty())
            std::printf("  Regen with history / without: 1 thread %.3f, all threads %.3f (goal <= 1.1)\n",
                        regen1.Median() / bare1.Median(), regenN.Median() / bareN.Median());
        std::printf("  CPU time of every thread, Regen / codec floor: 1 thread %.3f, all threads %.3f\n",
                    CpuTimes[RegenName(1, store)].Median() / CpuTimes[Name("BM_CodecFloor", 1, store)].Median(),
                    CpuTimes[RegenName(0, store)].Median() / CpuTimes[Name("BM_CodecFloor", 0, store)].Median());
    }

    std::map<std::string, TSamples> Times, CpuTimes;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    InitializeInterleaved(argc, argv);
    if (const char *store = OptionValue(argc, argv, "store"))
        DiskRoot() = QString::fromLocal8Bit(store);
    if (const char *bottom = OptionValue(argc, argv, "bottom-level"))
        BottomLevel = std::atoi(bottom);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
