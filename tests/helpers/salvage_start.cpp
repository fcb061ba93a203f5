// Opens the usage database as the program's start does (Database(): the file in the
// data folder under XDG_DATA_HOME, a damaged one set aside for a new file and its
// rows copied on a worker while the new one is in use, an earlier copy that was cut
// off taken up again), waits for the copy to end and prints "copied N in S s", S the
// processor time its copy took. A test kills it with SIGKILL while the copy runs. The
// first argument, when given, ends each of the copy's transactions after that many
// rows too, so that a kill finds many. The second, when given and not 0, kills the
// process with SIGKILL as the copy is about to begin that transaction (counted from
// 1), the ones before it written. The third, when given, is the processor time in
// seconds the copy may take in this start.
#include "core/db.h"

#include <QCoreApplication>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1)
        quellix::TQuellixDB::SetCopyBatchRows(std::atoi(argv[1]));
    if (argc > 2 && std::atoi(argv[2]) > 0) {
        const int killAt = std::atoi(argv[2]);
        quellix::TQuellixDB::SetCopyBatchHook([killAt] {
            static std::atomic<int> batches{0};
            if (++batches >= killAt)
                std::raise(SIGKILL);
        });
    }
    if (argc > 3)
        quellix::TQuellixDB::SetCopyProcessorBound(std::atof(argv[3]));
    quellix::TQuellixDB& db = quellix::Database();
    if (db.IsFallback()) {
        std::fprintf(stderr, "fallback: %s\n", qPrintable(db.FallbackReason()));
        return 1;
    }
    std::printf("open%s\n", db.CopyingRows() ? " copying" : "");
    std::fflush(stdout);
    // As long as the copy takes: the test that starts this bounds it (half an hour).
    if (!db.AwaitCopiedRows(30 * 60 * 1000)) {
        std::fprintf(stderr, "the copy ran on for half an hour\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::printf("copied %lld in %.3f s\n", static_cast<long long>(db.KeptRows()), db.CopyProcessorSeconds());
    std::fflush(stdout);
    quellix::FreeDatabase();
    return 0;
}
