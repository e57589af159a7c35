/*
 * Checks that the application context is built on a thread of its own with a large stack, and that
 * each way this can fail ends the process with code 101 and a fixed report. A recipe pairs the
 * function that gives the pages with the one that builds the context, so a test can swap in a
 * build that observes or throws. A second argument replaces the function that starts the thread,
 * which lets a test act out a refused start or a failed join. The fatal cases run as death tests,
 * judged by exit code and standard error.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "context_startup.hpp"
#include "tavolix_generated/context.hpp"
#include "uvanto/must.hpp"

namespace {

// What the building thread saw of itself.
struct Observed {
  std::string name;
  // Zero here and true below are values the test refuses, so a build that never ran or could not
  // read its attributes fails instead of passing by default.
  std::size_t stack_size = 0;
  bool on_main_thread = true;
};
// The recipe takes plain function pointers, which cannot capture anything, so the findings travel
// through globals. They are read after create_app_context has returned.
Observed observed;
pthread_t main_thread;

uvanto::AppContext observing_build(const uvanto::EmbeddedPages& pages) {
  // Linux limits a thread name to 16 bytes with its closing null, and "create-context" takes 15 of
  // them.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  observed.name = name;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &observed.stack_size);
    pthread_attr_destroy(&attributes);
  }
  observed.on_main_thread = pthread_equal(pthread_self(), main_thread) != 0;
  return tavolix_generated::build_app_context(pages);
}

TEST(ContextStartup, BuildsOnANamedThreadWithAnEightMebibyteStack) {
  // Must be set before the context is created, because the build compares its own thread with it.
  main_thread = pthread_self();
  const app_lib::ContextRecipe recipe{&tavolix_generated::embedded_pages, &observing_build};
  uvanto::AppContext context = app_lib::create_app_context(recipe);
  EXPECT_FALSE(observed.on_main_thread);
  EXPECT_EQ(observed.name, "create-context");
  EXPECT_GE(observed.stack_size, 8u * 1024 * 1024);
  // Accepts 8388608 up to 8650751 bytes, which leaves room for a size the system rounds up a
  // little.
  EXPECT_LT(observed.stack_size, 8u * 1024 * 1024 + 256 * 1024);
  EXPECT_EQ(context.package.name, "Tavolix");
  ASSERT_NE(context.pages, nullptr);
  EXPECT_TRUE(context.pages->get_page("/pos.html").has_value());
}

TEST(ContextStartup, TheGeneratedRecipeBuildsThisProgramsContext) {
  uvanto::AppContext context = app_lib::create_app_context();
  EXPECT_EQ(context.config.identifier, "pt.tavolix.desktop");
  EXPECT_EQ(context.package.version.to_string(), "0.3.3");
}

// Thread functions return their error number instead of setting errno. The system's text for
// EAGAIN is what the expected message ends with.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ContextStartupDeathTest, ARefusedThreadIsAFatalStop) {
  // Makes the child start the test program afresh instead of continuing from a bare fork, which
  // suits code that deals with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const app_lib::ContextRecipe recipe{&tavolix_generated::embedded_pages, &tavolix_generated::build_app_context};
  EXPECT_EXIT(app_lib::create_app_context(recipe, &refuse_thread), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$");
}

// Runs the thread to its end, then hands back a handle that cannot be joined: joining oneself is
// refused by the system.
int start_then_give_an_unjoinable_handle(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                                         void* arg) {
  pthread_t real{};
  if (const int rc = pthread_create(&real, attributes, body, arg); rc != 0) return rc;
  // The real thread is joined here, so the build is over before the caller sees the false handle
  // and nothing is left running. The caller's own join then meets its own thread and gets the
  // deadlock error.
  pthread_join(real, nullptr);
  *thread = pthread_self();
  return 0;
}

TEST(ContextStartupDeathTest, AFailedJoinIsAFatalStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const app_lib::ContextRecipe recipe{&tavolix_generated::embedded_pages, &tavolix_generated::build_app_context};
  EXPECT_EXIT(app_lib::create_app_context(recipe, &start_then_give_an_unjoinable_handle),
              ::testing::ExitedWithCode(101),
              "^unable to join the thread creating the application context: Resource deadlock avoided\n$");
}

uvanto::AppContext refusing_build(const uvanto::EmbeddedPages& pages) {
  // What the generated code does with a version text that is no semantic version.
  uvanto::PackageDetails package{"Tavolix", uvanto::must(uvanto::SemVer::parse("0.3")), "", "", ""};
  (void)package;
  // Satisfies the return type; "0.3" lacks the third number of a version, so must() has already
  // failed above.
  return tavolix_generated::build_app_context(pages);
}

TEST(ContextStartupDeathTest, ARefusedConstructorIsReportedThenRunExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const app_lib::ContextRecipe recipe{&tavolix_generated::embedded_pages, &refusing_build};
  // Two reports are expected in order: the thread's own, then the closing line of the caller. The
  // doubled escapes stand for a single backslash in the path.
  EXPECT_EXIT(app_lib::create_app_context(recipe), ::testing::ExitedWithCode(101),
              "^thread 'create-context' panicked at src\\\\lib:268:10:\n"
              "a constructor that had to succeed failed: [^\n]*\"0\\.3\"[^\n]*\n"
              "the generated application context failed during its creation\n$");
}

uvanto::AppContext runtime_error_build(const uvanto::EmbeddedPages&) { throw std::runtime_error("disk on fire"); }
uvanto::AppContext bad_alloc_build(const uvanto::EmbeddedPages&) { throw std::bad_alloc(); }
uvanto::AppContext int_build(const uvanto::EmbeddedPages&) { throw 7; }

// Whatever the build throws, the thread reports it and run ends with 101, as for a refused
// constructor.
TEST(ContextStartupDeathTest, AnyExceptionFromTheBuildIsReportedThenRunExits101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Covers an exception with its own text, one with the library's text, and a value that has no
  // text at all. The report goes into the pattern unescaped, so a new case must not contain
  // characters special to regular expressions.
  const struct {
    uvanto::AppContext (*build)(const uvanto::EmbeddedPages&);
    const char* report;
  } cases[] = {
      {&runtime_error_build, "disk on fire"},
      {&bad_alloc_build, "std::bad_alloc"},
      {&int_build, "unknown exception"},
  };
  for (const auto& c : cases) {
    const app_lib::ContextRecipe recipe{&tavolix_generated::embedded_pages, c.build};
    EXPECT_EXIT(app_lib::create_app_context(recipe), ::testing::ExitedWithCode(101),
                std::string("^thread 'create-context' panicked at src\\\\lib:268:10:\n") + c.report +
                    "\nthe generated application context failed during its creation\n$")
        << c.report;
  }
}

}  // namespace
