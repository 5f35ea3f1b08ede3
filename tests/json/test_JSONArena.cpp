// The JSON arena as it ships: under the address sanitizer its freed blocks
// and its unused room are poisoned, and a read of them is reported; documents
// made on one thread and freed on another, by threads that end while their
// chunks live on (the thread sanitizer's build of this test checks the
// counting, the address sanitizer's that every chunk goes back).

#include "GisFileJSON.h"

#include <QByteArray>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sanitizer/asan_interface.h>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define FPC_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FPC_TEST_ASAN 1
#endif
#endif

namespace {

// Enough values to fill several chunks of the arena, strings and members too.
QByteArray Document(int _features)
{
    QByteArray text = "{\"type\":\"FeatureCollection\",\"features\":[";
    for (int i = 0; i < _features; ++i) {
        text += i ? "," : "";
        text += "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Point\",\"coordinates\":[" +
                QByteArray::number(i) + ".5,-" + QByteArray::number(i) +
                ".25]},\"properties\":{\"id\":" + QByteArray::number(i) + ",\"nome\":\"Lote " +
                QByteArray::number(i) + "\"}}";
    }
    return text + "]}";
}

int FeatureCount(const TGIS_JSONObject& _root)
{
    const TGIS_JSONObject* f = JSONObjectMember(QStringLiteral("features"), &_root);
    return f && f->AsArray() ? f->AsArray()->Count() : -1;
}

} // namespace

#ifdef FPC_TEST_ASAN
TEST(JSONArena, FreedBlocksAndUnusedRoomArePoisoned)
{
    auto* value = new TGIS_JSONObject(QStringLiteral("a text"));
    const void* at = value;
    EXPECT_EQ(__asan_region_is_poisoned(const_cast<void*>(at), sizeof(TGIS_JSONObject)), nullptr);
    delete value;
    EXPECT_TRUE(__asan_address_is_poisoned(at));

    // The blocks come from the arena, cut one after another (the heap would
    // put its own red zones between them); a new chunk may split one pair.
    char* cut[3];
    for (char*& c : cut)
        c = static_cast<char*>(gis::detail::JSONAlloc(16));
    EXPECT_TRUE(cut[1] == cut[0] + 16 || cut[2] == cut[1] + 16);
    for (char* c : cut)
        gis::detail::JSONFree(c, 16);

    // A block ends where its size does, not where the arena's rounding does.
    void* block = gis::detail::JSONAlloc(12);
    char* bytes = static_cast<char*>(block);
    EXPECT_FALSE(__asan_address_is_poisoned(bytes + 11));
    EXPECT_TRUE(__asan_address_is_poisoned(bytes + 12));
    gis::detail::JSONFree(block, 12);
    EXPECT_TRUE(__asan_address_is_poisoned(bytes));

    // Every value of a freed document, not only the first.
    TGIS_JSONTokenizer tkn;
    auto root = tkn.ParseBytes(Document(50));
    ASSERT_TRUE(root);
    const TGIS_JSONObject* features = JSONObjectMember(QStringLiteral("features"), root.get());
    ASSERT_TRUE(features);
    const TGIS_JSONObject* last = features->AsArray()->Items(49);
    ASSERT_TRUE(last);
    const TGIS_JSONList* members = last->AsObject();
    ASSERT_TRUE(members);
    root.reset();
    EXPECT_TRUE(__asan_address_is_poisoned(members));
}

char ReadByte(const void* _at)
{
    return *static_cast<const volatile char*>(_at);
}

// The poison is not only set but seen: a read the program might make of a
// freed value, or past a block's end, stops it with the sanitizer's report.
TEST(JSONArenaDeathTest, ReadsOfFreedValuesAndPastABlockAreReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* value = new TGIS_JSONObject(QStringLiteral("a text"));
            const void* at = value;
            delete value;
            ReadByte(at);
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            TGIS_JSONTokenizer tkn;
            auto root = tkn.ParseBytes(Document(20));
            const TGIS_JSONList* members = JSONObjectMember(QStringLiteral("features"), root.get())
                                               ->AsArray()
                                               ->Items(19)
                                               ->AsObject();
            root.reset();
            ReadByte(members);
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            const char* block = static_cast<char*>(gis::detail::JSONAlloc(12));
            ReadByte(block + 12);
        },
        "use-after-poison");
}
#endif

TEST(JSONArena, DocumentsFreedOnAnotherThread)
{
    // One thread parses, another frees, while the first goes on cutting
    // blocks from the chunks whose frees the second counts.
    constexpr int kDocuments = 40;
    std::vector<std::unique_ptr<TGIS_JSONObject>> made(kDocuments);
    std::vector<int> counts(kDocuments, 0);
    std::atomic<int> ready{0};
    std::thread maker([&] {
        for (int i = 0; i < kDocuments; ++i) {
            TGIS_JSONTokenizer tkn;
            made[size_t(i)] = tkn.ParseBytes(Document(200 + i));
            ready.store(i + 1, std::memory_order_release);
        }
    });
    std::thread freer([&] {
        for (int i = 0; i < kDocuments; ++i) {
            while (ready.load(std::memory_order_acquire) <= i)
                std::this_thread::yield();
            counts[size_t(i)] = made[size_t(i)] ? FeatureCount(*made[size_t(i)]) : -1;
            made[size_t(i)].reset();
        }
    });
    maker.join();
    freer.join();
    for (int i = 0; i < kDocuments; ++i)
        EXPECT_EQ(counts[size_t(i)], 200 + i) << i;

    // Two threads freeing blocks of the same chunks at once, in turn.
    std::vector<std::unique_ptr<TGIS_JSONObject>> halves[2];
    for (int i = 0; i < 4000; ++i)
        halves[i % 2].push_back(std::make_unique<TGIS_JSONObject>(QStringLiteral("v%1").arg(i)));
    std::thread a([&] { halves[0].clear(); });
    std::thread b([&] { halves[1].clear(); });
    a.join();
    b.join();
    TGIS_JSONTokenizer tkn;
    const auto after = tkn.ParseBytes(Document(300));
    ASSERT_TRUE(after);
    EXPECT_EQ(FeatureCount(*after), 300);
}

TEST(JSONArena, ChunksOutliveTheThreadsThatCutThem)
{
    // Each maker parses one document, hands it on and ends: its last chunk is
    // retired and its run's uncut chunks given back while the freer may still
    // read and free the values. The freer only frees, and ends with frees
    // pending. Each round the heap hands the runs given back to new threads.
    constexpr int kRounds = 3;
    constexpr int kMakers = 8;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<TGIS_JSONObject>> made(kMakers);
        std::vector<std::atomic<bool>> ready(kMakers);
        std::vector<int> counts(kMakers, 0);
        const int base = 100 + round * kMakers;
        std::vector<std::thread> makers;
        for (int k = 0; k < kMakers; ++k)
            makers.emplace_back([&, k] {
                TGIS_JSONTokenizer tkn;
                made[size_t(k)] = tkn.ParseBytes(Document(base + k));
                ready[size_t(k)].store(true, std::memory_order_release);
            });
        std::thread freer([&] {
            // Last made first, so that frees meet makers still ending.
            for (int k = kMakers - 1; k >= 0; --k) {
                while (!ready[size_t(k)].load(std::memory_order_acquire))
                    std::this_thread::yield();
                counts[size_t(k)] = made[size_t(k)] ? FeatureCount(*made[size_t(k)]) : -1;
                made[size_t(k)].reset();
            }
        });
        for (std::thread& m : makers)
            m.join();
        freer.join();
        for (int k = 0; k < kMakers; ++k)
            EXPECT_EQ(counts[size_t(k)], base + k) << round << " " << k;
    }
}
