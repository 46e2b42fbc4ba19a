/*
 * Drives BatchTable through scripted transfer events and checks when a batch reports its summary
 * and which progress figures a chunk brings back. Each transfer passes through a row that is
 * added, named and started, which yields a shared record; sizes, chunks and the end are then
 * applied to the table through that record. Tables built on one atomic counter stand for
 * successive batches, so their progress updates can be put in order across batches. The first test
 * replays tables of steps, while the other two follow running sums through size changes, ends,
 * restarts and replacement.
 */
#include "downloads/batch_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace venquil::downloads {
namespace {

using Failed = std::vector<std::string>;

enum class Op { start, all_started, answers, chunk, finish_ok, finish_failed, refused, supersede };

// One event of a transfer (or of its batch) and the summary it must bring, if any.
struct Step {
    int table;     // which batch (0: the earlier one, 1: the next)
    Op op;
    int transfer;  // which transfer of that batch
    // Unset means the step must bring no summary, while an empty Failed means a summary must come
    // and name no failed file.
    std::optional<Failed> summary = std::nullopt;
};

std::string url_of(int table, int transfer)
{
    return "https://files/" + std::to_string(table) + "-" + std::to_string(transfer) + ".pdf";
}

// A row of table named for url and started, as a batch starts a transfer; its record.
std::shared_ptr<download_state> started(BatchTable& table, const std::string& url, const QString& path)
{
    // The row is added under a longer address than url, so a summary listing that address instead
    // of the file's own URL would not match the expected list. Rows are numbered in the order of
    // these calls, which is why the scripts start transfer 0 before transfer 1.
    const std::size_t row = table.add_row(QString::fromStdString("https://portal/" + url));
    std::shared_ptr<download_state> record = table.name_row(row, {url}, {}, path);
    table.start_row(row);
    return record;
}

TransferOutcome ended(bool ok, bool refused = false)
{
    using End = TransferOutcome::End;
    // A refusal takes precedence over ok and carries its own reason; a plain failure has an empty
    // reason list.
    if (refused)
        return {End::unauthorized, {Failure::token_refused}};
    return {ok ? End::saved : End::failed, {}};
}

// A summary is due at whichever comes last, the all_started call or the end of the last started
// transfer. It is left out when each transfer was refused or the batch was superseded.
TEST(BatchTableTest, OneSummaryAtTheRightEventWhateverTheOrder)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Expected failures follow row order: in the three-file case transfer 2 fails first and
    // transfer 0 last, yet the summary lists 0 and then 2.
    const std::vector<Case> cases = {
        {"one file ending after the last link",
         {{0, Op::start, 0}, {0, Op::answers, 0}, {0, Op::all_started, 0}, {0, Op::finish_ok, 0, Failed{}}}},
        {"an early end waits for the last link",
         {{0, Op::start, 0}, {0, Op::answers, 0}, {0, Op::finish_ok, 0}, {0, Op::all_started, 0, Failed{}}}},
        {"a transfer still waiting for its response holds the summary back",
         {{0, Op::start, 0}, {0, Op::start, 1}, {0, Op::answers, 0}, {0, Op::all_started, 0},
          {0, Op::finish_ok, 0}, {0, Op::answers, 1}, {0, Op::finish_failed, 1, Failed{url_of(0, 1)}}}},
        {"failing before registering is named",
         {{0, Op::start, 0}, {0, Op::start, 1}, {0, Op::finish_failed, 0}, {0, Op::answers, 1},
          {0, Op::all_started, 0}, {0, Op::finish_ok, 1, Failed{url_of(0, 0)}}}},
        {"only refused tokens: no summary at all",
         {{0, Op::start, 0}, {0, Op::start, 1}, {0, Op::refused, 0}, {0, Op::all_started, 0}, {0, Op::refused, 1}}},
        {"a refused token beside a served file",
         {{0, Op::start, 0}, {0, Op::start, 1}, {0, Op::answers, 0}, {0, Op::refused, 1},
          {0, Op::all_started, 0}, {0, Op::finish_ok, 0, Failed{}}}},
        {"failures in table order, not in order of ending",
         {{0, Op::start, 0}, {0, Op::start, 1}, {0, Op::start, 2}, {0, Op::all_started, 0}, {0, Op::answers, 2},
          {0, Op::answers, 0}, {0, Op::answers, 1}, {0, Op::finish_failed, 2}, {0, Op::finish_ok, 1},
          {0, Op::finish_failed, 0, Failed{url_of(0, 0), url_of(0, 2)}}}},
        {"a batch that was replaced reports nothing",
         {{0, Op::start, 0}, {0, Op::answers, 0}, {0, Op::all_started, 0}, {0, Op::supersede, 0},
          {0, Op::finish_ok, 0}}},
        {"a transfer of the earlier batch still running when the next starts",
         {{0, Op::start, 0}, {0, Op::start, 1}, {0, Op::answers, 0}, {0, Op::all_started, 0},
          {0, Op::finish_ok, 0}, {0, Op::supersede, 0}, {1, Op::start, 0}, {1, Op::answers, 0},
          {1, Op::all_started, 0}, {0, Op::answers, 1}, {0, Op::finish_failed, 1}, {1, Op::finish_ok, 0, Failed{}}}},
        {"the next batch ends first; the earlier one's last transfer stays silent",
         {{0, Op::start, 0}, {0, Op::answers, 0}, {0, Op::all_started, 0}, {0, Op::supersede, 0},
          {1, Op::start, 0}, {1, Op::answers, 0}, {1, Op::all_started, 0}, {1, Op::finish_failed, 0, Failed{url_of(1, 0)}},
          {0, Op::finish_ok, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both tables count on this one sequence, and it is declared first so that it is destroyed
        // after them. Building all three anew for each case keeps state from leaking between
        // scripts.
        std::atomic<std::uint64_t> sequence{0};
        BatchTable tables[2]{BatchTable(sequence), BatchTable(sequence)};
        // Keyed by table and transfer. Lookups use at(), so a script that touches a transfer
        // before its start step throws instead of creating a null record.
        std::map<std::pair<int, int>, std::shared_ptr<download_state>> records;
        int summaries = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            BatchTable& table = tables[step.table];
            const std::string url = url_of(step.table, step.transfer);
            const QString path = QString::fromStdString("/books/" + url.substr(14));
            std::optional<BatchSummary> summary;
            switch (step.op) {
            case Op::start:
                records[{step.table, step.transfer}] = started(table, url, path);
                break;
            case Op::all_started:
                // The step's transfer number matters here just for the path handed over, which the
                // summary must carry if this call completes the batch.
                summary = table.all_started(path);
                break;
            case Op::answers:
                table.reset_sizes(*records.at({step.table, step.transfer}), 0, 100);
                break;
            case Op::chunk:
                table.add_chunk(*records.at({step.table, step.transfer}), 10);
                break;
            case Op::finish_ok:
            case Op::finish_failed:
                summary = table.finish(*records.at({step.table, step.transfer}), ended(step.op == Op::finish_ok));
                break;
            case Op::refused:
                summary = table.finish(*records.at({step.table, step.transfer}), ended(false, true));
                break;
            case Op::supersede:
                table.mark_superseded();
                break;
            }
            // Compared after every step, so a summary that comes too early fails just like one
            // that is missing. A mismatch leaves the whole test, and later cases do not run.
            ASSERT_EQ(summary.has_value(), step.summary.has_value());
            if (summary) {
                ++summaries;
                EXPECT_EQ(summary->failed_urls, *step.summary);
                // The path belongs to the step that brought the summary: when transfer 1 ends
                // last, it is that transfer's path, not the one given earlier to all_started.
                EXPECT_EQ(summary->save_path, path);
            }
        }
        // Counted over both tables together: a replaced batch and its successor may bring one
        // summary between them.
        EXPECT_LE(summaries, 1);
    }
}

TEST(BatchTableTest, ChunksMoveTheDisplayOnlyForTheCurrentBatchWithASize)
{
    std::atomic<std::uint64_t> sequence{0};
    BatchTable earlier(sequence);
    BatchTable next(sequence);
    const auto unsized = started(earlier, "u", "/u.pdf");
    const auto sized = started(earlier, "s", "/s.pdf");
    // The chunk brings no update but its 50 bytes are still recorded, and they show up in the sum
    // of 150 below.
    EXPECT_EQ(earlier.add_chunk(*unsized, 50), std::nullopt) << "no size known yet";
    earlier.reset_sizes(*sized, 0, 200);

    const std::optional<ProgressUpdate> first = earlier.add_chunk(*sized, 100);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->figures.downloaded, 150u);  // the unsized record's bytes count too
    EXPECT_EQ(first->figures.total, 200u);
    EXPECT_EQ(first->figures.records, 2u);
    EXPECT_EQ(first->figures.finished, 0u);
    earlier.finish(*unsized, ended(true));
    const std::optional<ProgressUpdate> second = earlier.add_chunk(*sized, 50);
    ASSERT_TRUE(second);
    // The sized record now holds 100 + 50 bytes. Had the ended record's 50 stayed in, the sum
    // would be 200.
    EXPECT_EQ(second->figures.downloaded, 150u) << "a record without size drops out of the sums at its end";
    EXPECT_EQ(second->figures.finished, 1u);
    EXPECT_GT(second->sequence, first->sequence);

    earlier.mark_superseded();
    EXPECT_EQ(earlier.add_chunk(*sized, 50), std::nullopt) << "the superseded batch no longer moves the display";
    // 100 + 50 + 50 bytes: the chunk that brought no update was still added. Index 1 is the sized
    // record, the second one started.
    EXPECT_EQ(earlier.records().at(1).downloaded_size, 200u) << "but keeps its own record";
    const auto fresh = started(next, "n", "/n.pdf");
    next.reset_sizes(*fresh, 0, 10);
    const std::optional<ProgressUpdate> third = next.add_chunk(*fresh, 5);
    ASSERT_TRUE(third);
    EXPECT_GT(third->sequence, second->sequence) << "the display orders the figures of every batch";
    EXPECT_EQ(third->figures.total, 10u);
}

// The figures a chunk brings are the sums over every record, whatever changed between chunks.
TEST(BatchTableTest, AChunksFiguresAreTheSumsOverEveryRecordAfterAnyChange)
{
    std::atomic<std::uint64_t> sequence{0};
    BatchTable table(sequence);
    const auto a = started(table, "a", "/a.pdf");
    const auto b = started(table, "b", "/b.pdf");
    table.reset_sizes(*a, 0, 1000);
    table.reset_sizes(*b, 0, 500);
    std::shared_ptr<download_state> c;
    // The changes build on one another in the same table, so their order matters: c is null until
    // the fifth one starts it, and the sixth finishes it. It is captured by reference so that the
    // later lambda sees the record.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"chunks only", [] {}},
        {"a transfer starts over", [&] { b->restarted(); }},
        {"resumed from bytes on disk", [&] { b->sizes(200, 500, 2); }},
        {"a file ends", [&] { table.finish(*b, ended(true)); }},
        {"a new row is named", [&] { c = started(table, "c", "/c.pdf"); table.reset_sizes(*c, 0, 300); }},
        {"a file fails", [&] { table.finish(*c, ended(false)); }},
        {"ended rows are taken up again", [&] { table.restart_rows([](std::size_t i, const FileRow&) { return i != 0; }); }},
        {"a row is cancelled", [&] { table.cancel(1); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        // The first chunk shows whether the change was taken into the sums, the next two whether
        // they stay right afterwards. Eight changes with three chunks of 10 bring the first file
        // to 240 of its 1000 bytes, so it stays short of its size throughout.
        for (int k = 0; k < 3; ++k) {
            const std::optional<ProgressUpdate> update = table.add_chunk(*a, 10);
            ASSERT_TRUE(update);
            // Summed afresh from the records after the chunk was added, so the expectation
            // includes that chunk and does not rest on any total the table keeps.
            ProgressFigures expected;
            for (const download_state& r : table.records()) {
                expected.downloaded += r.downloaded_size;
                expected.total += r.total_size;
                expected.finished += r.finished() ? 1 : 0;
                ++expected.records;
            }
            EXPECT_EQ(update->figures.downloaded, expected.downloaded);
            EXPECT_EQ(update->figures.total, expected.total);
            EXPECT_EQ(update->figures.finished, expected.finished);
            EXPECT_EQ(update->figures.records, expected.records);
        }
    }
}

}  // namespace
}  // namespace venquil::downloads
