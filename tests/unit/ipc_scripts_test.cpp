// The scripts every page runs first: their order, the values written into them (invoke key, OS name,
// channel-fetch operation, window label), the services' scripts last in registration order, and
// values that would break out of a JavaScript string.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/page_services.hpp"

#include "ipc/js_sources.hpp"
#include "ipc/scripts.hpp"
#include "platform_test_support.hpp"

using platform_test::PlatformTest;

namespace {

class ScriptService : public uvanto::Service {
 public:
  ScriptService(std::string name, std::string script) : name_(std::move(name)), script_(std::move(script)) {}
  std::string name() const override { return name_; }
  std::string page_script() const override { return script_; }

 private:
  std::string name_;
  std::string script_;
};

class ScriptsTest : public PlatformTest {
 protected:
  // Builds windows with `labels` on an application with three services (the middle one without a
  // script) and gives each window's page script.
  std::vector<std::string> page_scripts(const std::vector<std::string>& labels) {
    uvanto::Builder builder;
    builder.plugin(std::make_unique<ScriptService>("notification", "window.__UVANTO_HOST__.services.first = 1"));
    builder.plugin(std::make_unique<ScriptService>("quiet", ""));
    builder.plugin(std::make_unique<ScriptService>("drag", "window.__UVANTO_HOST__.services.second = 2;"));
    builder.setup([labels](uvanto::AppHandle& app) -> std::optional<uvanto::Error> {
      for (const auto& label : labels) {
        auto window = uvanto::WindowBuilder(app, label, uvanto::WindowUrl::app("index.html")).build();
        if (!window.ok()) return window.error();
      }
      return std::nullopt;
    });
    auto app = build(std::move(builder));
    key_ = app.handle().core()->invoke_key();
    runtime().script([handle = app.handle()]() mutable { handle.exit_app(0); });
    EXPECT_EQ(app.run_return(), 0);
    std::vector<std::string> out;
    for (const auto& label : labels) out.push_back(runtime().window(label)->page_script);
    return out;
  }

  std::string key_;
};

std::string call(std::string_view script, const std::string& arguments) {
  return std::string(script) + "(" + arguments + ");\n";
}

}  // namespace

TEST_F(ScriptsTest, TheBridgeScriptsComeFirstInOrderWithTheirValuesThenTheServicesInRegistrationOrder) {
  auto scripts = page_scripts({"window-3"});
  ASSERT_EQ(key_.size(), 20u);
  const std::string expected = call(uvanto::ipc::js::host, "") +
                               call(uvanto::ipc::js::transport,
                                    "\"" + key_ + "\", \"linux\", \"plugin:__uvanto_channel__|fetch\"") +
                               call(uvanto::ipc::js::metadata, "\"window-3\"") + call(uvanto::ipc::js::ipc, "") +
                               call(uvanto::ipc::js::core, "") +
                               // The platform's own services' scripts, then the registered ones.
                               uvanto::detail::make_window_service()->page_script() + "\n;\n" +
                               "window.__UVANTO_HOST__.services.first = 1\n;\n"
                               "window.__UVANTO_HOST__.services.second = 2;\n;\n";
  // Z85 has no character that JSON escapes, so the key stands as it is between its quotes.
  EXPECT_EQ(scripts[0], expected);
}

TEST_F(ScriptsTest, EachWindowGetsItsOwnLabelAndTheRunsOneKey) {
  auto scripts = page_scripts({"main", "window-0"});
  std::string main_as_other = scripts[0];
  const std::string label_call = "(\"main\");";
  auto at = main_as_other.find(label_call);
  ASSERT_NE(at, std::string::npos);
  main_as_other.replace(at, label_call.size(), "(\"window-0\");");
  EXPECT_EQ(main_as_other, scripts[1]) << "the label is the only difference";
}

TEST(JsLiteralTest, ValuesAreWrittenAsJsonThatNoCharacterCanBreakOutOf) {
  struct Case {
    std::string value;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {"main", R"("main")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nbreak\r\t", R"("line\nbreak\r\t")"},
      {"</script><script>alert(1)</script>", R"("</script><script>alert(1)</script>")"},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", R"("sep\u2028par\u2029")"},  // line and paragraph separators
      {"ação", R"("a\u00e7\u00e3o")"},
      {"bad\xFF", R"("bad\ufffd")"},  // ill-formed UTF-8 replaced, never thrown over
      {std::string("nul\0", 4), R"("nul\u0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(uvanto::ipc::js_literal(c.value), c.literal);
}

TEST(PageScriptTest, AHostileLabelStaysOneStringArgument) {
  const std::string label = "x\"); window.evil = 1; (\"";
  auto script = uvanto::ipc::compose_page_script({"KEY", label}, {});
  EXPECT_NE(script.find(call(uvanto::ipc::js::metadata, R"("x\"); window.evil = 1; (\"")")), std::string::npos);
}
