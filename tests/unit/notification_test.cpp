/*
 * Checks how a page's notify call becomes a desktop notification: the Windows toast document and
 * app id, the freedesktop sound hint and body escaping, and the service that reads the arguments.
 * The form functions are called directly and compared with literal results, so no toast is shown
 * and no bus is needed. The service gets a deliverer that stores notifications in a vector and is
 * called through invoke() with a Responder, so a test sees both what was answered and what was
 * handed over. Sound names must match exactly in both forms; an unknown name means silence, not an
 * error.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "os/linux/desktop_notifications.hpp"
#include "os/windows/toast_form.hpp"
#include "platform_test_support.hpp"
#include "services/notification.hpp"

namespace {

using uvanto::os::DesktopNotification;
using uvanto::os::SoundHint;
using Kind = uvanto::os::SoundHint::Kind;
using nlohmann::json;

// ---- the Windows toast ----------------------------------------------------------------------

TEST(ToastForm, DocumentByteForByte) {
  struct Case {
    const char* title;
    const char* body;
    std::optional<std::string> sound;
    // Chooses the template: ToastGeneric when true, ToastText04 when false. The rest of the
    // document has the same shape in both.
    bool modern;
    const char* document;
  };
  const std::string head = "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">";
  // The title goes into the first text element and the body into the third; the second stays
  // empty. Title and body have all five XML special characters escaped, while line breaks and
  // UTF-8 text pass unchanged. No sound gives a silent audio element, "Default" gives no audio
  // element at all, and "alarm2" counts as unknown because of its case.
  const Case cases[] = {
      {"Nova encomenda", "Mesa 4", std::nullopt, true,
       "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">Nova encomenda</text>"
       "<text id=\"2\"></text><text id=\"3\">Mesa 4</text></binding></visual><audio silent=\"true\"/></toast>"},
      {"Tavolix", "", std::string("Default"), true,
       "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">Tavolix</text>"
       "<text id=\"2\"></text><text id=\"3\"></text></binding></visual></toast>"},
      {"A & <B>", "it's \"hot\"", std::string("IM"), true,
       "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">A &amp; &lt;B&gt;</text>"
       "<text id=\"2\"></text><text id=\"3\">it&apos;s &quot;hot&quot;</text></binding></visual>"
       "<audio src=\"ms-winsoundevent:Notification.IM\"/></toast>"},
      {"Pedido", "Bar", std::string("Alarm2"), true,
       "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">Pedido</text>"
       "<text id=\"2\"></text><text id=\"3\">Bar</text></binding></visual>"
       "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm2\"/></toast>"},
      {"Pedido", "Bar", std::string("alarm2"), true,
       "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\"><text id=\"1\">Pedido</text>"
       "<text id=\"2\"></text><text id=\"3\">Bar</text></binding></visual><audio silent=\"true\"/></toast>"},
      {"", "Caf\xC3\xA9 \xE2\x82\xAC 1\n2", std::string("Call10"), false,
       "<toast duration=\"short\"><visual><binding template=\"ToastText04\"><text id=\"1\"></text>"
       "<text id=\"2\"></text><text id=\"3\">Caf\xC3\xA9 \xE2\x82\xAC 1\n2</text></binding></visual>"
       "<audio src=\"ms-winsoundevent:Notification.Looping.Call10\"/></toast>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uvanto::os::windows::toast_document(c.title, c.body, c.sound, c.modern), c.document) << c.title;
  }
}

TEST(ToastForm, AudioPartOfEverySoundName) {
  const std::string silent = "<audio silent=\"true\"/>";
  struct Case {
    std::optional<std::string> sound;
    std::string audio;
  };
  // Alarm and Call exist without a number and with 2 to 10, so 1, 11, 0 and the padded "02" are
  // unknown. Case, a trailing space and the already expanded "Looping.Alarm" also make a name
  // unknown. "Default" is the one name that leaves the element out.
  std::vector<Case> cases = {
      {std::nullopt, silent},
      {"Default", ""},
      {"default", silent},
      {"", silent},
      {"Mail", "<audio src=\"ms-winsoundevent:Notification.Mail\"/>"},
      {"Reminder", "<audio src=\"ms-winsoundevent:Notification.Reminder\"/>"},
      {"SMS", "<audio src=\"ms-winsoundevent:Notification.SMS\"/>"},
      {"Alarm", "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm\"/>"},
      {"Call", "<audio src=\"ms-winsoundevent:Notification.Looping.Call\"/>"},
      {"Alarm1", silent},
      {"Alarm11", silent},
      {"Alarm02", silent},
      {"Call0", silent},
      {"CALL2", silent},
      {"IM ", silent},
      {"Looping.Alarm", silent},
  };
  // Adds the numbered names, nine each for Alarm and Call, which makes eighteen cases.
  for (int n = 2; n <= 10; ++n) {
    for (const char* base : {"Alarm", "Call"}) {
      const std::string name = base + std::to_string(n);
      cases.push_back({name, "<audio src=\"ms-winsoundevent:Notification.Looping." + name + "\"/>"});
    }
  }
  // The audio part sits between this closing text and the end of the toast, so cutting here lets
  // each case state that part alone.
  const std::string before = "</binding></visual>";
  for (const Case& c : cases) {
    const std::string doc = uvanto::os::windows::toast_document("t", "b", c.sound);
    const auto at = doc.find(before);
    // Must hold before the substr below, which would otherwise cut at a meaningless position.
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(doc.substr(at + before.size()), c.audio + "</toast>") << c.sound.value_or("(absent)");
  }
}

TEST(ToastForm, AppIdIsUnsetOnlyForADevelopmentBuildFolder) {
  struct Case {
    const char* folder;
    bool unset;
  };
  // The id is left unset when the folder ends in \target\release or \target\debug exactly. A
  // trailing backslash, other letter case, forward slashes, a folder between the two names or a
  // longer name such as "mytarget" all count as an installed program, and so does an empty folder.
  const Case cases[] = {
      {"C:\\Program Files\\Tavolix", false},
      {"C:\\src\\tavolix\\target\\release", true},
      {"C:\\src\\tavolix\\target\\debug", true},
      {"D:\\w\\src-tauri\\target\\x86_64-pc-windows-msvc\\release", false},
      {"C:\\src\\target\\release\\", false},
      {"C:\\src\\Target\\Release", false},
      {"C:\\src\\mytarget\\release", false},
      {"/home/u/target/release", false},
      {"\\target\\debug", true},
      {"", false},
  };
  for (const Case& c : cases) {
    // The id itself must come back unchanged when it is set; nullopt stands for unset.
    const auto id = uvanto::os::windows::toast_app_id(c.folder, "pt.tavolix.desktop");
    if (c.unset) {
      EXPECT_EQ(id, std::nullopt) << c.folder;
    } else {
      EXPECT_EQ(id, std::optional<std::string>("pt.tavolix.desktop")) << c.folder;
    }
  }
}

// ---- the freedesktop form -------------------------------------------------------------------

TEST(DesktopNotifications, SoundHintTable) {
  struct Case {
    std::optional<std::string> sound;
    SoundHint hint;
  };
  // Several names share one hint, since the freedesktop names are fewer: IM and SMS are both
  // "message-new-instant", Reminder and Alarm both "alarm-clock-elapsed". A freedesktop name such
  // as "message-new-email" is not accepted as input and gives silence.
  std::vector<Case> cases = {
      {std::nullopt, {Kind::Silent, ""}},
      {"Default", {Kind::ServerDefault, ""}},
      {"IM", {Kind::Named, "message-new-instant"}},
      {"SMS", {Kind::Named, "message-new-instant"}},
      {"Mail", {Kind::Named, "message-new-email"}},
      {"Reminder", {Kind::Named, "alarm-clock-elapsed"}},
      {"Alarm", {Kind::Named, "alarm-clock-elapsed"}},
      {"Call", {Kind::Named, "phone-incoming-call"}},
      {"alarm2", {Kind::Silent, ""}},
      {"default", {Kind::Silent, ""}},
      {"Alarm1", {Kind::Silent, ""}},
      {"Call11", {Kind::Silent, ""}},
      {"message-new-email", {Kind::Silent, ""}},
      {"", {Kind::Silent, ""}},
  };
  // The numbers 2 to 10 make no difference here: Alarm7 gets the same hint as Alarm.
  for (int n = 2; n <= 10; ++n) {
    cases.push_back({"Alarm" + std::to_string(n), {Kind::Named, "alarm-clock-elapsed"}});
    cases.push_back({"Call" + std::to_string(n), {Kind::Named, "phone-incoming-call"}});
  }
  for (const Case& c : cases) {
    const SoundHint got = uvanto::os::sound_hint(c.sound);
    // Kind and name are written out by hand because EXPECT_TRUE would show no more than "false".
    EXPECT_TRUE(got == c.hint) << c.sound.value_or("(absent)") << " -> " << static_cast<int>(got.kind) << " "
                               << got.name;
  }
}

TEST(DesktopNotifications, BodyMarkupEscapesTheMarkupCharactersOnly) {
  // Quotes stay as they are, unlike in the toast document. Text that already looks escaped is
  // escaped again, so "&amp;" becomes "&amp;amp;" and the reader sees what the page wrote.
  EXPECT_EQ(uvanto::os::escape_body_markup("A & <B> 'c' \"d\" &amp;"), "A &amp; &lt;B&gt; 'c' \"d\" &amp;amp;");
  EXPECT_EQ(uvanto::os::escape_body_markup("Caf\xC3\xA9\n\t"), "Caf\xC3\xA9\n\t");
}

// ---- the service ----------------------------------------------------------------------------

struct Answer {
  // True when the operation succeeded; then `value` is its result, otherwise the error text.
  bool ok = false;
  json value;
};

class NotificationServiceTest : public platform_test::PlatformTest {
 protected:
  // The app is built after the base class has set up, which is why app_ is an optional and not
  // built together with the fixture.
  void SetUp() override {
    PlatformTest::SetUp();
    app_.emplace(build());
  }

  // Calls the operation; nothing when the service has no such operation. The answer must be given
  // before invoke returns, whatever the deliverer does.
  std::optional<Answer> call(const std::string& operation, uvanto::InvokeBody args = json::object()) {
    // Stays empty until the responder runs, which is how a missing answer is told from a null one.
    std::optional<Answer> answer;
    uvanto::Invocation invocation{operation, std::move(args), "main", "main",
                                  uvanto::Responder([&answer](uvanto::InvokeResponse r) {
                                    // Writes to a local by reference, so the responder has to run
                                    // before call() returns. std::get also demands a JSON answer:
                                    // a raw byte answer would throw.
                                    answer = Answer{r.ok, std::get<json>(r.value)};
                                  })};
    uvanto::AppHandle handle = app_->handle();
    // False means that the service does not know the operation. In that case the responder must
    // not have been used either.
    if (!service_.invoke(handle, invocation)) {
      EXPECT_FALSE(answer.has_value());
      return std::nullopt;
    }
    EXPECT_TRUE(answer.has_value()) << operation;
    return answer;
  }

  // Declared before the service whose deliverer writes to it, so it is destroyed after the
  // service.
  std::vector<DesktopNotification> delivered_;
  uvanto::services::NotificationService service_{
      [this](DesktopNotification n) { delivered_.push_back(std::move(n)); }};
  std::optional<uvanto::App> app_;
};

TEST_F(NotificationServiceTest, NotifyHandsTheNotificationOverAndAnswersNull) {
  struct Case {
    json options;
    std::string summary;
    std::string body;
    SoundHint sound;
  };
  // A missing or null title becomes the product name "Tavolix", but an empty title is kept empty.
  // A missing body becomes empty text. The icon is accepted but does not show up in the result.
  const Case cases[] = {
      {{{"title", "Nova encomenda"}, {"body", "Mesa 4"}}, "Nova encomenda", "Mesa 4", {Kind::Silent, ""}},
      {{{"body", "sem titulo"}}, "Tavolix", "sem titulo", {Kind::Silent, ""}},
      {{{"title", nullptr}}, "Tavolix", "", {Kind::Silent, ""}},
      {{{"title", ""}, {"body", "x"}}, "", "x", {Kind::Silent, ""}},
      {{{"title", "t"}, {"sound", "Default"}}, "t", "", {Kind::ServerDefault, ""}},
      {{{"title", "t"}, {"sound", "Alarm2"}, {"icon", "bell.png"}}, "t", "", {Kind::Named, "alarm-clock-elapsed"}},
      // Members the desktop does not use are ignored, whatever their shape.
      {{{"title", "t"}, {"id", "x"}, {"extra", {1, 2}}, {"silent", "yes"}, {"inboxLines", 3}}, "t", "", {Kind::Silent, ""}},
      {json::object(), "Tavolix", "", {Kind::Silent, ""}},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the size check below counts this call's notification alone.
    delivered_.clear();
    auto answer = call("notify", json{{"options", c.options}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->ok) << c.options.dump();
    // Success carries no data; the page sees null.
    EXPECT_EQ(answer->value, nullptr);
    ASSERT_EQ(delivered_.size(), 1U) << c.options.dump();
    EXPECT_EQ(delivered_[0].app_name, "Tavolix");
    EXPECT_EQ(delivered_[0].summary, c.summary) << c.options.dump();
    EXPECT_EQ(delivered_[0].body, c.body) << c.options.dump();
    EXPECT_EQ(delivered_[0].desktop_entry, "pt.tavolix.desktop");
    EXPECT_TRUE(delivered_[0].sound == c.sound) << c.options.dump();
  }
}

TEST_F(NotificationServiceTest, BadOptionsFailTheCallWithATextThatNamesTheFaultAndDeliverNothing) {
  struct Case {
    uvanto::InvokeBody args;
    std::string error;
  };
  const std::string prefix = "invalid argument `options` of command `notify`: ";
  // The cases work inwards from the arguments: they must be an object, that object must have
  // `options`, `options` must be an object, and its text members must be text. A null `options` is
  // reported as the wrong type, not as missing. Raw bytes get the same message as an array, since
  // neither is an object.
  const Case cases[] = {
      {json{{"options", {{"title", {"a", "b"}}}}}, prefix + "member `title` must be text, not array"},
      {json{{"options", {{"title", "t"}, {"body", 42}}}}, prefix + "member `body` must be text, not number"},
      {json{{"options", {{"sound", true}}}}, prefix + "member `sound` must be text, not boolean"},
      {json{{"options", {{"icon", {{"src", "x"}}}}}}, prefix + "member `icon` must be text, not object"},
      {json{{"options", "title"}}, prefix + "expected an object, not string"},
      {json{{"options", nullptr}}, prefix + "expected an object, not null"},
      {json::object(), "command `notify` is missing its argument `options`"},
      {json::array({1}), "invalid arguments of command `notify`: expected an object with the member `options`"},
      {std::vector<std::uint8_t>{1, 2, 3},
       "invalid arguments of command `notify`: expected an object with the member `options`"},
  };
  for (const Case& c : cases) {
    auto answer = call("notify", c.args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok) << c.error;
    // The error is a plain JSON string, compared in full.
    EXPECT_EQ(answer->value, json(c.error));
  }
  // Checked once after all the cases, since no failed call may have left anything behind.
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(NotificationServiceTest, PermissionIsGrantedAndOtherOperationsAreNotTheServices) {
  auto requested = call("request_permission");
  ASSERT_TRUE(requested.has_value());
  EXPECT_TRUE(requested->ok);
  // The two permission operations answer in different types: this one gives a word, the other a
  // boolean.
  EXPECT_EQ(requested->value, json("granted"));
  auto granted = call("is_permission_granted");
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(granted->ok);
  EXPECT_EQ(granted->value, json(true));
  // Operation names are case-sensitive, so "Notify" is unknown although "notify" works. call()
  // also checks that no answer was given.
  for (const char* op : {"permission_state", "cancel", "get_active", "Notify", ""}) {
    EXPECT_FALSE(call(op).has_value()) << op;
  }
  EXPECT_TRUE(delivered_.empty());
}

TEST(NotificationPageScript, IsTheScriptFileAsWritten) {
  const std::string file =
      platform_test::read_file(std::string(TAVOLIX_SOURCE_DIR) + "/uvanto/src/services/js/notification.js");
  // Without this, a file read as empty would match an empty page script and the comparison below
  // would prove nothing.
  ASSERT_FALSE(file.empty());
  // The deliverer does nothing because no operation is invoked here; the script and the name can
  // be read without an app.
  uvanto::services::NotificationService service([](DesktopNotification) {});
  EXPECT_EQ(service.page_script(), file);
  EXPECT_EQ(service.name(), "notification");
}

}  // namespace
