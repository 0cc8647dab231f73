// Regen above a 64 × 64 level of photograph segments (1,365 parents on levels 5 to 0), on one thread
// and on all threads, against the codec floor of that work: per parent, reading and decoding its four
// children and encoding and writing one segment, with plain libjpeg calls, on one and on all threads.
// The parents are written as Regen writes every segment: a temporary file, its data flushed to disk,
// renamed over the old file.
// After the runs it prints the ratios the goals are set in.
//
// Each Regen runs with the image's history (second argument 1) and without it (0).
//
// Run in a folder with MySQLParams.cfg (every change takes the image's lock on that server):
// build/bench/bench_regen [--store=FOLDER] [--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true]
// The tile store (4,096 segments) is made once in FOLDER, by default the system's temporary folder;
// a folder on a RAM disk (/dev/shm) leaves out the disk's flushes, which other work on the machine slows.

#include "PhotographLevel.h"
#include "operations/ParallelCells.h"
#include "operations/RegenerateUpLevels.h"
#include "pyramid/SegmentImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <cstdio>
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

constexpr int BottomLevel = 6; // 64 × 64 segments
constexpr int SegmentSize = 256;

QString &StoreRoot()
{
    static QString root = QDir::tempPath();
    return root;
}

QString StoreFolder()
{
    return StoreRoot() + QStringLiteral("/morvelt-bench-regen/2");
}

QString LevelFolder(const QString &root, int level)
{
    return root + QStringLiteral("/L%1").arg(100 + level);
}

// Photograph segments on the bottom level; the upper level folders, empty.
void MakeBottomLevel()
{
    for (int k = 0; k < BottomLevel; ++k)
        QDir().mkpath(LevelFolder(StoreFolder(), k));
    WritePhotographLevel(LevelFolder(StoreFolder(), BottomLevel), 1 << BottomLevel);
}

struct TImage {
    TCatalogueEditor Editor;
    std::unique_ptr<TSegmentImage> Image = TSegmentImage::WithoutLevels(Editor, StoreFolder());
    TImage()
    {
        for (int k = 0; k <= BottomLevel; ++k)
            Image->Levels.push_back(std::make_unique<TImageLevel>(*Image, 100 + k, k));
    }
    void Regen()
    {
        TImageLevel &bottom = *Image->Levels.back();
        bottom.SelX1 = bottom.SelY1 = 0;
        bottom.SelX2 = bottom.SelY2 = bottom.Division - 1;
        RegenerateUpLevels(bottom);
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

// Arguments of BM_Regen: threads (0 for all), then 1 with the image's history kept, 0 without.
int ThreadsOf(const benchmark::State &state)
{
    return state.range(0) == 0 ? QThread::idealThreadCount() : int(state.range(0));
}

void BM_Regen(benchmark::State &state)
{
    KeepHistory(state.range(1) != 0);
    MakeBottomLevel();
    OperationThreads().setMaxThreadCount(ThreadsOf(state));
    TImage{}.Regen(); // every parent file exists from here on, as in the timed runs
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto image = std::make_unique<TImage>();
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
BENCHMARK(BM_Regen)->Args({1, 1})->Args({0, 1})->Args({1, 0})->Args({0, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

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
    // As every segment is written: a temporary file, its data flushed, renamed over the old file.
    const std::string temporary = path + ".tmp";
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(file, output, size) != ssize_t(size) || ::fdatasync(file) != 0)
        std::abort();
    ::close(file);
    std::rename(temporary.c_str(), path.c_str());
    std::free(output);
}

// Every parent of levels 5 to 0, a level after the one below it, from the children Regen wrote.
void CodecFloor(QThreadPool &pool)
{
    const QString store = StoreFolder();
    const QString floor = StoreRoot() + QStringLiteral("/morvelt-bench-regen/floor");
    for (int p = BottomLevel - 1; p >= 0; --p) {
        QDir().mkpath(LevelFolder(floor, p));
        const int side = 1 << p;
        QList<int> parents(side * side);
        std::iota(parents.begin(), parents.end(), 0);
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
            EncodeAndWrite(pixels, (LevelFolder(floor, p) + QStringLiteral("/X%1Y%2.jpg").arg(x).arg(y)).toStdString());
        });
    }
}

void BM_CodecFloor(benchmark::State &state)
{
    MakeBottomLevel();
    OperationThreads().setMaxThreadCount(QThread::idealThreadCount());
    TImage{}.Regen(); // the children of the upper levels
    QThreadPool pool;
    pool.setMaxThreadCount(ThreadsOf(state));
    CodecFloor(pool); // every floor file exists from here on
    const double before = ProcessCpuMs();
    for (auto _ : state)
        CodecFloor(pool);
    state.counters["threads"] = ThreadsOf(state);
    state.counters["cpu_ms"] = (ProcessCpuMs() - before) / double(state.iterations());
}
BENCHMARK(BM_CodecFloor)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, and the times kept for the ratios (the median when repeated).
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration ? !Times.count(run.run_name.str()) || run.repetitions <= 1
                                                  : run.aggregate_name == "median") {
                Times[run.run_name.str()] = run.GetAdjustedRealTime();
                const auto cpu = run.counters.find("cpu_ms");
                if (cpu != run.counters.end())
                    CpuTimes[run.run_name.str()] = cpu->second.value;
            }
    }
    void PrintRatios() const
    {
        const auto time = [&](const char *name) {
            const auto it = Times.find(name);
            return it == Times.end() ? 0.0 : it->second;
        };
        const double regen1 = time("BM_Regen/1/1/real_time"), regenN = time("BM_Regen/0/1/real_time");
        const double bare1 = time("BM_Regen/1/0/real_time"), bareN = time("BM_Regen/0/0/real_time");
        const double floor1 = time("BM_CodecFloor/1/real_time"), floorN = time("BM_CodecFloor/0/real_time");
        if (regen1 == 0 || regenN == 0 || floor1 == 0 || floorN == 0)
            return;
        std::printf("\nthreads: %d\n", QThread::idealThreadCount());
        std::printf("Regen 1 thread / codec floor 1 thread:      %.3f (goal <= 1.2)\n", regen1 / floor1);
        std::printf("Regen 1 thread / Regen all threads:         %.2f (goal >= 5)\n", regen1 / regenN);
        std::printf("Regen all threads / codec floor all threads: %.3f\n", regenN / floorN);
        std::printf("codec floor 1 thread / all threads:         %.2f\n", floor1 / floorN);
        if (bare1 > 0 && bareN > 0)
            std::printf("Regen with history / without: 1 thread %.3f, all threads %.3f (goal <= 1.1)\n", regen1 / bare1,
                        regenN / bareN);
        const auto cpu = [&](const char *name) {
            const auto it = CpuTimes.find(name);
            return it == CpuTimes.end() ? 0.0 : it->second;
        };
        std::printf("CPU time of every thread, Regen / codec floor: 1 thread %.3f, all threads %.3f\n",
                    cpu("BM_Regen/1/1/real_time") / cpu("BM_CodecFloor/1/real_time"),
                    cpu("BM_Regen/0/1/real_time") / cpu("BM_CodecFloor/0/real_time"));
    }

private:
    std::map<std::string, double> Times, CpuTimes;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--store=", 8) == 0)
            StoreRoot() = QDir(QString::fromLocal8Bit(argv[i] + 8)).absolutePath();
    EnterBenchWorkFolder();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
