// morvelt-cli create against `vips dzsave --layout google --tile-size 256 --overlap 0 --suffix .jpg[Q=90]`
// (the pyramid builder people use, from Debian's libvips-tools, which scripts/setup installs) on the same
// picture, and morvelt-cli create --from-tiles of such a vips pyramid against `cp -r` of its files: wall
// time and peak resident memory of each program, run as a process of its own. All run interleaved, five
// repetitions each in random order (unless the command line says otherwise); after the runs it prints
// the medians, their spread and the ratios.
//
// Run: build/bench/bench_create [--store=FOLDER] [--picture=FILE] [--side=N]
// The picture is by default the demo photograph scaled by vips to N × N pixels (16384 unless --side
// says otherwise), made once in FOLDER (by default the system's temporary folder), where both programs
// write their pyramids; create's catalogue is a private server started there for the run.

#include "Repeated.h"
#include "pyramid/ConnectionParams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int ImageId = 71001;

QString &StoreRoot()
{
    static QString root = QDir::tempPath();
    return root;
}

QString Work()
{
    return StoreRoot() + QStringLiteral("/morvelt-bench-create");
}

QString &Picture()
{
    static QString picture;
    return picture;
}

int &Side()
{
    static int side = 16384;
    return side;
}

// Runs a program to its end: its wall time in seconds and its peak resident memory in bytes.
struct TRun {
    double Seconds = 0;
    double PeakBytes = 0;
};

TRun RunProgram(const QStringList &command)
{
    std::vector<QByteArray> arguments;
    for (const QString &argument : command)
        arguments.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench_create: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_create: %s failed\n", argv[0]);
        std::exit(1);
    }
    return {seconds, double(usage.ru_maxrss) * 1024};
}

void RunShell(const QString &command)
{
    if (std::system(command.toLocal8Bit().constData()) != 0) {
        std::fprintf(stderr, "bench_create: failed: %s\n", qPrintable(command));
        std::exit(1);
    }
}

std::map<std::string, TSamples> Times, Peaks;

void Record(benchmark::State &state, const std::string &name, const TRun &run)
{
    state.SetIterationTime(run.Seconds);
    Times[name].Add(run.Seconds);
    Peaks[name].Add(run.PeakBytes);
    state.counters["peak_RSS_MB"] = run.PeakBytes / (1 << 20);
}

void RemoveImage()
{
    QDir(Work() + QStringLiteral("/%1").arg(ImageId)).removeRecursively();
    QSqlQuery(QSqlDatabase::database(QStringLiteral("bench")))
        .exec(QStringLiteral("DELETE FROM DetailedPictures_Levels WHERE idDetailedPictureVisualization = %1").arg(ImageId));
}

void BM_MorveltCreate(benchmark::State &state)
{
    for (auto _ : state) {
        RemoveImage();
        const QString folder = Work() + QStringLiteral("/%1").arg(ImageId);
        Record(state, "create", RunProgram({QStringLiteral(MORVELT_CLI), QStringLiteral("create"), Picture(), folder}));
    }
    RemoveImage();
}
BENCHMARK(BM_MorveltCreate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_VipsDzsave(benchmark::State &state)
{
    const QString output = Work() + QStringLiteral("/vips");
    for (auto _ : state) {
        QDir(output).removeRecursively();
        Record(state, "vips", RunProgram({QStringLiteral("/usr/bin/vips"), QStringLiteral("dzsave"), Picture(), output,
                                          QStringLiteral("--layout"), QStringLiteral("google"), QStringLiteral("--tile-size"),
                                          QStringLiteral("256"), QStringLiteral("--overlap"), QStringLiteral("0"),
                                          QStringLiteral("--suffix"), QStringLiteral(".jpg[Q=90]")}));
    }
    QDir(output).removeRecursively();
}
BENCHMARK(BM_VipsDzsave)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The vips pyramid of the picture that create --from-tiles adopts and cp copies, made once.
QString Tiles()
{
    return Work() + QStringLiteral("/tiles-%1").arg(Side());
}

void MakeTiles()
{
    if (QFileInfo::exists(Tiles() + QStringLiteral("/blank.png")))
        return;
    QDir(Tiles()).removeRecursively();
    RunShell(QStringLiteral("vips dzsave '%1' '%2' --layout google --tile-size 256 --overlap 0 --suffix '.jpg[Q=90]'")
                 .arg(Picture(), Tiles()));
}

void BM_MorveltFromTiles(benchmark::State &state)
{
    for (auto _ : state) {
        RemoveImage();
        const QString folder = Work() + QStringLiteral("/%1").arg(ImageId);
        Record(state, "from-tiles", RunProgram({QStringLiteral(MORVELT_CLI), QStringLiteral("create"), QStringLiteral("--from-tiles"),
                                                Tiles(), folder}));
    }
    RemoveImage();
}
BENCHMARK(BM_MorveltFromTiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_CopyTiles(benchmark::State &state)
{
    const QString copy = Work() + QStringLiteral("/tiles-copy");
    for (auto _ : state) {
        QDir(copy).removeRecursively();
        Record(state, "cp", RunProgram({QStringLiteral("/bin/cp"), QStringLiteral("-r"), Tiles(), copy}));
    }
    QDir(copy).removeRecursively();
}
BENCHMARK(BM_CopyTiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The private catalogue server, its parameter file in the working folder, and the bench's connection.
void StartCatalogue()
{
    const QString db = Work() + QStringLiteral("/db");
    RunShell(QStringLiteral("'%1' start '%2' >/dev/null").arg(QStringLiteral(MORVELT_DBSERVER), db));
    QFile::remove(Work() + QStringLiteral("/MySQLParams.cfg"));
    QFile::copy(db + QStringLiteral("/MySQLParams.cfg"), Work() + QStringLiteral("/MySQLParams.cfg"));
    QSqlDatabase connection = NewCatalogueConnection(QStringLiteral("bench"));
    ApplyConnectionParams(connection, Work() + QStringLiteral("/MySQLParams.cfg"));
    if (!connection.open()) {
        std::fprintf(stderr, "bench_create: no catalogue connection\n");
        std::exit(1);
    }
}

void StopCatalogue()
{
    QSqlDatabase::database(QStringLiteral("bench")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    RunShell(QStringLiteral("'%1' stop '%2'").arg(QStringLiteral(MORVELT_DBSERVER), Work() + QStringLiteral("/db")));
}

void MakePicture()
{
    if (!Picture().isEmpty())
        return;
    Picture() = Work() + QStringLiteral("/photograph-%1.jpg").arg(Side());
    if (QFile::exists(Picture()))
        return;
    const QString photograph = QStringLiteral("/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg");
    RunShell(QStringLiteral("vips resize '%1' '%2[Q=90]' %3 --vscale %4")
                 .arg(photograph, Picture())
                 .arg(Side() / 6028.0 + 1e-6, 0, 'f', 8)
                 .arg(Side() / 3391.0 + 1e-6, 0, 'f', 8));
}

void PrintRatios()
{
    TSamples &adopt = Times["from-tiles"], &cp = Times["cp"];
    if (!adopt.Empty() && !cp.Empty()) {
        std::printf("\n%s, median (fastest to slowest run):\n", qPrintable(Tiles()));
        std::printf("  morvelt-cli create --from-tiles: %s\n", adopt.Text(1, "s").c_str());
        std::printf("  cp -r:                           %s\n", cp.Text(1, "s").c_str());
        std::printf("  create --from-tiles / cp -r: time %.2f (goal <= 1.3)\n", adopt.Median() / cp.Median());
    }
    TSamples &create = Times["create"], &vips = Times["vips"];
    if (create.Empty() || vips.Empty())
        return;
    std::printf("\n%s (%d x %d), median (fastest to slowest run):\n", qPrintable(Picture()), Side(), Side());
    std::printf("  morvelt-cli create: %s, peak RSS %s\n", create.Text(1, "s").c_str(),
                Peaks["create"].Text(1.0 / (1 << 20), "MB").c_str());
    std::printf("  vips dzsave:        %s, peak RSS %s\n", vips.Text(1, "s").c_str(),
                Peaks["vips"].Text(1.0 / (1 << 20), "MB").c_str());
    std::printf("  create / vips: time %.2f (goal <= 0.6), peak RSS %.2f\n", create.Median() / vips.Median(),
                Peaks["create"].Median() / Peaks["vips"].Median());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    InitializeInterleaved(argc, argv);
    if (const char *store = OptionValue(argc, argv, "store"))
        StoreRoot() = QString::fromLocal8Bit(store);
    if (const char *picture = OptionValue(argc, argv, "picture"))
        Picture() = QFileInfo(QString::fromLocal8Bit(picture)).absoluteFilePath();
    if (const char *side = OptionValue(argc, argv, "side"))
        Side() = std::atoi(side);
    QDir().mkpath(Work());
    QDir::setCurrent(Work()); // create reads MySQLParams.cfg from its working folder
    MakePicture();
    MakeTiles();
    StartCatalogue();
    benchmark::RunSpecifiedBenchmarks();
    StopCatalogue();
    PrintRatios();
    benchmark::Shutdown();
    return 0;
}
