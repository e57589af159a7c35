// Resource tables: ids, the one text for a wrong id, the bounds on entries and bytes, the page's close
// operation, one table per window that goes with its window, and use from several threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform_test_support.hpp"
#include "uvanto/resources.hpp"

using platform_test::PageWindowsTest;
using platform_test::SizedResource;

namespace {

// Carries a text that tells one record from another and, when given a counter, adds one to it on
// destruction. That is how the tests see that a table has really let go of an entry and not just
// hidden its id.
struct Record : uvanto::Resource {
  explicit Record(std::string value, std::atomic<int>* counter = nullptr) : text(std::move(value)), gone(counter) {}
  // The counter is not owned, so it must outlive the record; a null one means that nobody counts
  // this record.
  ~Record() override {
    if (gone != nullptr) gone->fetch_add(1);
  }
  std::string text;
  std::atomic<int>* gone;
};

// A second kind of resource without content, needed to ask for an entry under a type it doesn't
// have.
struct Package : uvanto::Resource {};

class ResourcesTest : public PageWindowsTest {
 protected:
  void start() { start_with_windows({"main", "window-0"}); }

  // Goes through the service's operation instead of calling the table, so the reading of the
  // page's arguments is tested too. The optional is empty when the operation isn't answered, and
  // throwing here keeps the dereference below valid.
  static uvanto::InvokeResponse close(uvanto::AppHandle& app, const std::string& window, uvanto::InvokeBody args) {
    auto answer = platform_test::call_service(app, "resources", "close", window, std::move(args));
    if (!answer) throw std::runtime_error("close was not answered");
    return std::move(*answer);
  }

};

}  // namespace

TEST(ResourceTableTest, IdsCountFromOneAndAreNeverReusedAndAWrongIdHasOneText) {
  uvanto::ResourceTable table;
  EXPECT_EQ(table.add(std::make_shared<Record>("a")).value(), 1u);
  EXPECT_EQ(table.add(std::make_shared<Package>()).value(), 2u);
  EXPECT_EQ(table.add(std::make_shared<Record>("c")).value(), 3u);
  // For close, an empty optional means success and a value is the error.
  ASSERT_EQ(table.close(2), std::nullopt);
  // Id 2 is free by now, yet the fourth add gets 4: a page still holding the old 2 can't reach a
  // newer entry by it.
  EXPECT_EQ(table.add(std::make_shared<Record>("d")).value(), 4u);

  auto found = table.get<Record>(3);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value()->text, "c");

  struct Case {
    uvanto::ResourceId id;
    std::string error;
  };
  // Closed, never given, and a record asked for as another kind: to the page all the same.
  for (const auto& c : std::vector<Case>{{2, "resource id 2 is invalid"},
                                         {9, "resource id 9 is invalid"},
                                         {0, "resource id 0 is invalid"}}) {
    auto missing = table.get<Record>(c.id);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, c.error);
    ASSERT_TRUE(table.close(c.id).has_value());
    // Closing the same wrong id a second time gives the error again, since a failed close changes
    // nothing.
    EXPECT_EQ(table.close(c.id)->message, c.error);
  }
  // Id 1 is live but holds a Record, so the typed lookup fails with the same text as an id that
  // doesn't exist.
  auto wrong_kind = table.get<Package>(1);
  ASSERT_FALSE(wrong_kind.ok());
  EXPECT_EQ(wrong_kind.error().message, "resource id 1 is invalid");
  // Four adds less one close leave ids 1, 3 and 4; the failed lookups and closes took nothing out.
  EXPECT_EQ(table.size(), 3u);
}

TEST(ResourceTableTest, AFullTableRefusesTheNextEntryAndAClosedOneMakesRoom) {
  uvanto::ResourceTable table;
  platform_test::fill_table(table);
  ASSERT_EQ(table.size(), uvanto::kMaxResourcesPerTable);

  auto refused = table.add(std::make_shared<Record>("one too many"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "the window holds too many resources (at most 100000): close those it no longer needs");
  EXPECT_EQ(table.size(), uvanto::kMaxResourcesPerTable);
  EXPECT_TRUE(table.get_any(1).ok()) << "what the table held stays";
  // Ids count from one, so in a table filled without a close the last id equals the limit.
  EXPECT_TRUE(table.get_any(uvanto::kMaxResourcesPerTable).ok());

  ASSERT_EQ(table.close(5), std::nullopt);
  auto added = table.add(std::make_shared<Record>("fits again"));
  ASSERT_TRUE(added.ok());
  // With the limit at 100000 the new entry gets 100001: not the freed 5, and not 100002, which it
  // would get had the refused add used up an id.
  EXPECT_EQ(added.value(), uvanto::kMaxResourcesPerTable + 1) << "a refusal takes no id";
  EXPECT_FALSE(table.add(std::make_shared<Record>("full again")).ok());

  table.clear();
  EXPECT_TRUE(table.add(std::make_shared<Record>("after the page's end")).ok());
}

TEST(ResourceTableTest, TheByteBudgetCountsWhatEntriesHoldAndRefusesWhatWouldPassIt) {
  constexpr std::uint64_t kBudget = uvanto::kMaxResourceBytesPerTable;
  const std::string over_text =
      "the window's resources would hold more than 768 MiB: close those it no longer needs";
  struct Case {
    std::string name;
    std::vector<std::uint64_t> held;
    std::uint64_t adding;
    bool fits;
  };
  // The cases sit on both sides of the limit: half and two quarters make exactly the budget, while
  // budget - 10 + 11 is one byte past it. In the last, 1 + UINT64_MAX wraps to 0, so a check that
  // simply compared the sum with the budget would let it in.
  const std::vector<Case> cases = {
      {"an entry that holds nothing", {kBudget}, 0, true},
      {"filling the budget to the byte", {kBudget / 2, kBudget / 4}, kBudget / 4, true},
      {"one byte over", {kBudget - 10}, 11, false},
      {"one entry larger than the whole budget", {}, kBudget + 1, false},
      {"a size that would wrap the sum around", {1}, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uvanto::ResourceTable table;
    std::uint64_t sum = 0;
    for (auto bytes : c.held) {
      ASSERT_TRUE(table.add(std::make_shared<SizedResource>(bytes)).ok());
      sum += bytes;
    }
    ASSERT_EQ(table.bytes(), sum);
    auto added = table.add(std::make_shared<SizedResource>(c.adding));
    EXPECT_EQ(added.ok(), c.fits);
    if (c.fits) {
      EXPECT_EQ(table.bytes(), sum + c.adding);
      EXPECT_EQ(table.size(), c.held.size() + 1);
    } else {
      EXPECT_EQ(added.error().message, over_text);
      // A refused add must leave both the byte count and the entry count as they were.
      EXPECT_EQ(table.bytes(), sum);
      EXPECT_EQ(table.size(), c.held.size());
    }
  }

  // Closing gives back what the entry held, clearing everything.
  uvanto::ResourceTable table;
  auto big = table.add(std::make_shared<SizedResource>(kBudget - 100)).value();
  ASSERT_TRUE(table.add(std::make_shared<SizedResource>(60)).ok());
  // The table holds budget - 100 + 60, which leaves 40 bytes, so 50 don't fit.
  EXPECT_FALSE(table.add(std::make_shared<SizedResource>(50)).ok());
  ASSERT_EQ(table.close(big), std::nullopt);
  EXPECT_EQ(table.bytes(), 60u);
  // With the big entry closed 60 bytes remain, and budget - 60 fills the table exactly.
  EXPECT_TRUE(table.add(std::make_shared<SizedResource>(kBudget - 60)).ok());
  table.clear();
  EXPECT_EQ(table.bytes(), 0u);
  EXPECT_TRUE(table.add(std::make_shared<SizedResource>(kBudget)).ok());
}

TEST_F(ResourcesTest, ThePageClosesAnEntryOfItsOwnWindowsTableOnly) {
  start();
  // Static: records left in a table go with the application, after this function has returned.
  static std::atomic<int> gone;
  // The static is initialised once per process, so a repeated run of the test needs the reset.
  gone = 0;
  // A failing ASSERT inside this lambda leaves the lambda alone, not the test function around it.
  run([&](uvanto::AppHandle& app) {
    auto main_table = app.resources("main");
    auto other_table = app.resources("window-0");
    ASSERT_TRUE(main_table && other_table);
    EXPECT_NE(main_table, other_table);
    EXPECT_EQ(app.resources("window-9"), nullptr);
    auto rid = main_table->add(std::make_shared<Record>("update", &gone)).value();
    // Both entries have the same id on purpose: a close that reached the wrong window's table
    // would still succeed, and the counts below would show it.
    ASSERT_EQ(other_table->add(std::make_shared<Record>("elsewhere", &gone)).value(), rid) << "each table counts its own";

    auto closed = close(app, "main", nlohmann::json{{"rid", rid}});
    EXPECT_TRUE(closed.ok);
    // Success is answered with JSON null.
    EXPECT_EQ(std::get<nlohmann::json>(closed.value), nullptr);
    EXPECT_EQ(gone.load(), 1);
    EXPECT_EQ(other_table->size(), 1u);

    struct Case {
      uvanto::InvokeBody args;
      std::string error;
    };
    // The first id was valid until the close above and the second was never given. A missing, a
    // textual and a negative rid share one text, and a body of raw bytes is refused before any
    // argument is looked for.
    const std::vector<Case> cases = {
        {nlohmann::json{{"rid", rid}}, "resource id 1 is invalid"},
        {nlohmann::json{{"rid", 12}}, "resource id 12 is invalid"},
        {nlohmann::json::object(), "invalid argument `rid` of `close`: expected an unsigned 32-bit number"},
        {nlohmann::json{{"rid", "1"}}, "invalid argument `rid` of `close`: expected an unsigned 32-bit number"},
        {nlohmann::json{{"rid", -1}}, "invalid argument `rid` of `close`: expected an unsigned 32-bit number"},
        {std::vector<std::uint8_t>{1}, "invalid arguments of `close`: expected a JSON object"},
    };
    for (const auto& c : cases) {
      auto answer = close(app, "main", c.args);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(std::get<nlohmann::json>(answer.value), c.error);
    }
    // An unknown operation gets no answer at all, rather than an error.
    EXPECT_FALSE(platform_test::call_service(app, "resources", "open", "main", nlohmann::json::object()).has_value());
  });
}

TEST_F(ResourcesTest, EverythingGoesWithTheWindowEvenWhileAServiceHoldsTheTable) {
  start();
  // Static: records left in a table go with the application, after this function has returned.
  static std::atomic<int> gone;
  gone = 0;
  run([&](uvanto::AppHandle& app) {
    // This shared pointer keeps the table object alive after its window, as a service in the
    // middle of its work might.
    auto held_by_a_service = app.resources("window-0");
    ASSERT_TRUE(held_by_a_service->add(std::make_shared<Record>("one", &gone)));
    ASSERT_TRUE(held_by_a_service->add(std::make_shared<Record>("two", &gone)));
    ASSERT_TRUE(app.resources("main")->add(std::make_shared<Record>("stays", &gone)));

    ASSERT_EQ(app.find_window("window-0")->destroy(), std::nullopt);
    // Both records are gone although the table is still held, so the window's end must empty the
    // table and not merely drop its own pointer. The record in "main" isn't counted.
    EXPECT_EQ(gone.load(), 2);
    EXPECT_EQ(held_by_a_service->size(), 0u);
    EXPECT_EQ(app.resources("window-0"), nullptr);
    // A window built again under the label starts with an empty table of its own.
    ASSERT_TRUE(uvanto::WindowBuilder(app, "window-0", uvanto::WindowUrl::app("index.html")).build().ok());
    auto fresh = app.resources("window-0");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->size(), 0u);
    // Counting starts at 1 again, because this is a new table and not the old one emptied.
    EXPECT_EQ(fresh->add(std::make_shared<Package>()).value(), 1u);
    EXPECT_EQ(app.resources("main")->size(), 1u);
  });
}

TEST(ResourceTableTest, ThreadsAddLookUpAndCloseAtOnce) {
  uvanto::ResourceTable table;
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the rest is
    // shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The text is unique to thread and round, such as "3/17", so a lookup that returned
        // another thread's record would be noticed.
        std::string text = std::to_string(t) + "/" + std::to_string(i);
        auto id = table.add(std::make_shared<Record>(text)).value();
        auto found = table.get<Record>(id);
        if (!found.ok() || found.value()->text != text) faults.fetch_add(1);
        // Even rounds close their entry, 150 of each thread's 300; a value from close is an error
        // and counts as a fault.
        if (i % 2 == 0 && table.close(id)) faults.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  // 6 threads with 300 rounds make 1800 adds, of which half stay: 900. The next id is then 1801.
  EXPECT_EQ(table.size(), static_cast<std::size_t>(kThreads * kRounds / 2));
  // Every id given once: the last is the count of adds.
  EXPECT_EQ(table.add(std::make_shared<Package>()).value(), static_cast<uvanto::ResourceId>(kThreads * kRounds + 1));
}

TEST(ResourceTableTest, ThreadsAddingAtOnceNeverTogetherPassTheBudget) {
  uvanto::ResourceTable table;
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  // The division rounds down: 768 MiB is 805306368 bytes, so each entry takes 805306 and a
  // thousand of them leave 368 bytes, too few for another.
  constexpr std::uint64_t kEach = uvanto::kMaxResourceBytesPerTable / 1000;  // room for 1000 of 1800
  std::atomic<int> kept{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (table.add(std::make_shared<SizedResource>(kEach)).ok()) kept.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // More than 1000 would mean that two threads passed the check on the same free bytes, so
  // checking and adding must be one step under the table's synchronisation; fewer would mean a
  // refusal while there was room.
  EXPECT_EQ(kept.load(), 1000);
  EXPECT_EQ(table.size(), 1000u);
  EXPECT_EQ(table.bytes(), 1000 * kEach);
}
