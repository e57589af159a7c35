/*
 * Tests the updater's decisions that need neither network nor disk: reading the manifest and its
 * dates, choosing a platform entry, comparing versions, filling in the endpoint and shaping the
 * result of a check. Reading fails at two levels, and the tests keep them apart: a body that
 * cannot be decoded fails as a whole, while decodable JSON that is no valid manifest carries its
 * error inside the result, next to the raw JSON. The last namespace covers how a Linux build knows
 * its package kind and which entries it may take.
 */
#include <gtest/gtest.h>

#include "services/updater/check.hpp"
#include "services/updater/manifest.hpp"

namespace {

using namespace uvanto::updater;
using uvanto::SemVer;

// For texts known to be valid versions: the value is taken without a check.
SemVer v(std::string_view text) { return SemVer::parse(text).value(); }

// Reads a body that must be JSON; answers the manifest's error text, or "" for a valid manifest.
std::string manifest_error(std::string_view body) {
  auto read = read_manifest_body(body);
  EXPECT_TRUE(read.ok()) << body;
  // A text that no table expects, so a body that fails to decode cannot pass for a valid manifest
  // or for a field error.
  if (!read.ok()) return "<not JSON>";
  return read->manifest.ok() ? "" : read->manifest.error().message;
}

TEST(UpdaterManifest, ReadsOrRefusesEachForm) {
  // The members of a manifest without platforms, with no comma at either end; the cases add their
  // own.
  const std::string flat = R"("url":"https://u.example/p.zip","signature":"c2ln")";
  struct Case {
    std::string body;
    std::string error;  // "" = valid
  };
  // `name` stands in for `version`, so giving both counts as a duplicate. Small leading v's are
  // dropped, however many; a capital V is not. The same lack reads differently by place: a missing
  // url is "not set on the updater response" at the top level and a "missing field" inside a
  // platform entry. With platforms given, no top-level url or signature is needed. Texts that end
  // in a colon and a blank are beginnings, and the detail after them is left open.
  const Case cases[] = {
      {R"({"version":"0.4.0",)" + flat + "}", ""},
      {R"({"name":"0.4.0",)" + flat + "}", ""},
      {R"({"version":"v0.4.0",)" + flat + "}", ""},
      {R"({"version":"vvv0.4.0",)" + flat + "}", ""},
      {R"({"version":"V0.4.0",)" + flat + "}", "invalid value for `version`: "},
      {R"({"version":"0.4",)" + flat + "}", "invalid value for `version`: "},
      {R"({)" + flat + "}", "missing field `version`"},
      {R"({"version":4,)" + flat + "}", "invalid type for `version`"},
      {R"({"version":"0.4.0","name":"0.4.0",)" + flat + "}", "duplicate field `version`"},
      {R"({"version":"0.4.0","version":"0.4.0",)" + flat + "}", "duplicate field `version`"},
      {R"({"version":"0.4.0","notes":"a","notes":"b",)" + flat + "}", "duplicate field `notes`"},
      {R"({"version":"0.4.0","url":"https://a.example/","url":"https://b.example/","signature":"s"})",
       "duplicate field `url`"},
      // Members the manifest does not name are ignored, given twice or not.
      {R"({"version":"0.4.0","extra":1,"extra":2,)" + flat + "}", ""},
      {R"({"version":"0.4.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.4.0","url":"https://u.example/p.zip"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.4.0","url":"not a url","signature":"s"})", "invalid value for `url`: "},
      {R"({"version":"0.4.0","notes":5,)" + flat + "}", "invalid type for `notes`"},
      {R"({"version":"0.4.0","pub_date":"2026-12-01T10:00:00Z",)" + flat + "}", ""},
      {R"({"version":"0.4.0","pub_date":"2026-12-01 10:00:00Z",)" + flat + "}", "invalid value for `pub_date`: "},
      {R"({"version":"0.4.0","pub_date":"2026-02-30T10:00:00Z",)" + flat + "}", "invalid value for `pub_date`: "},
      {R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://u.example/a","signature":"s"}}})", ""},
      {R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://u.example/a"}}})",
       "missing field `signature`"},
      {R"({"version":"0.4.0","platforms":{"windows-x86_64":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"0.4.0","platforms":{"k":{"url":"https://u.example/a","url":"https://u.example/b","signature":"s"}}})",
       "duplicate field `url`"},
      {R"({"version":"0.4.0","platforms":[]})", "invalid type for `platforms`"},
      {R"(["0.4.0"])", "invalid type: array"},
  };
  for (const auto& c : cases) {
    const std::string got = manifest_error(c.body);
    // The valid case needs the exact comparison: an empty text is the beginning of any error, so
    // the check below would let every one pass.
    if (c.error.empty()) {
      EXPECT_EQ(got, "") << c.body;
    } else {
      EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.body << "\n  got: " << got;
    }
  }
}

TEST(UpdaterManifest, KeepsTheNormalisedVersionTheDateAndTheEntries) {
  auto read = read_manifest_body(R"({"version":"vv0.4.0-rc.1+b7","notes":"Fixes","pub_date":"2026-12-01T10:00:00.250+01:30",
    "platforms":{"windows-x86_64":{"url":"https://u.example/a","signature":"s"}}})");
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->manifest.ok()) << read->manifest.error().message;
  const Manifest& m = read->manifest.value();
  EXPECT_EQ(m.version.to_string(), "0.4.0-rc.1+b7");
  EXPECT_EQ(m.notes, "Fixes");
  // The fraction .250 is held as 250000000 nanoseconds and the offset +01:30 as 90 minutes; the
  // clock time is kept as given, not moved to UTC.
  EXPECT_EQ(m.pub_date, (Timestamp{2026, 12, 1, 10, 0, 0, 250000000, 90}));
  ASSERT_TRUE(m.platforms);
  EXPECT_EQ(m.platforms->at("windows-x86_64"), (PlatformEntry{"https://u.example/a", "s"}));
}

TEST(UpdaterManifest, ABodyThatIsNotJsonFailsAsADecodingError) {
  // Another format, nothing at all and a body cut off midway: each fails in the outer result,
  // before there is a manifest to judge.
  for (std::string_view body : {"<html>hi</html>", "", "{\"version\":"}) {
    auto read = read_manifest_body(body);
    ASSERT_FALSE(read.ok()) << body;
    EXPECT_EQ(read.error().message.rfind("error decoding response body: ", 0), 0u);
  }
}

TEST(UpdaterManifest, DeepNestingAndHugeVersionsEndInAnError) {
  // Nested deeper than any manifest is, anywhere: refused as undecodable, at once.
  for (const std::string member : {"notes", "extra"}) {
    // The depth has to be checked for a member the manifest reads and for one it ignores, since
    // both are decoded. A reader that calls itself once per level could run out of stack on 100000
    // brackets.
    const std::string deep = R"({"version":"0.4.0","url":"https://u.example/","signature":"s",")" + member + "\":" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
    auto read = read_manifest_body(deep);
    ASSERT_FALSE(read.ok()) << member;
    EXPECT_EQ(read.error().message, "error decoding response body: values nested deeper than 64 levels");
  }
  // As deep as the limit is still read.
  std::string nested = "0";
  // The outer object is a level too, so the loop adds one array fewer than the limit: for 64
  // levels, 63 arrays around the 0.
  for (std::size_t i = 1; i < kMaxManifestDepth; ++i) nested = "[" + nested + "]";
  EXPECT_EQ(manifest_error(R"({"version":"0.4.0","url":"https://u.example/","signature":"s","extra":)" + nested + "}"), "");
  // A version no release has, valid or not: refused without repeating it into the page's text and the log.
  for (const std::string& version : {"0.4." + std::string(1000000, '9'), "0.4.0-" + std::string(900000, 'a')}) {
    const std::string huge = R"({"version":")" + version + R"(","url":"https://u.example/","signature":"s"})";
    const std::string error = manifest_error(huge);
    // The failure text is cut to 80 characters so that a wrong result does not flood the test log
    // with a million.
    EXPECT_EQ(error.rfind("invalid value for `version`", 0), 0u) << error.substr(0, 80);
    EXPECT_LT(error.size(), 200u);
  }
}

TEST(UpdaterManifest, NumbersNoDoubleHoldsAreADecodingErrorWherever) {
  const std::string flat = R"("url":"https://u.example/p.zip","signature":"c2ln")";
  // The number is too large for a double in each case, and its place must not matter: an ignored
  // member, a negative value, a platform entry, inside a `notes` of the wrong type, or the whole
  // body. Each fails while decoding, before field rules such as the type of `notes` apply.
  for (const std::string& body : {
           R"({"version":"0.4.0","x":1e400,)" + flat + "}",
           R"({"version":"0.4.0","x":-1e400,)" + flat + "}",
           R"({"version":"0.4.0",)" + flat + R"(,"platforms":{"k":{"url":"https://u.example/","signature":"s","n":[1,2,1E+999]}}})",
           R"({"version":"0.4.0","notes":{"deep":[[{"x":123456789e999}]]},)" + flat + "}",
           std::string("1e400"),
       }) {
    auto read = read_manifest_body(body);
    ASSERT_FALSE(read.ok()) << body;
    EXPECT_EQ(read.error().message.rfind("error decoding response body: ", 0), 0u) << read.error().message;
    // These words come from the JSON library and show that the number itself was the reason.
    EXPECT_NE(read.error().message.find("number overflow"), std::string::npos) << read.error().message;
  }
}

// The largest body a check reads, in as many members as fit: every one kept, in the server's order.
TEST(UpdaterManifest, AManifestOfManyMembersIsReadWholeInTheServersOrder) {
  std::string body = R"({"version":"0.4.0","url":"https://u.example/p.zip","signature":"s")";
  // Counts the version, url and signature already in the body.
  std::size_t members = 3;
  // Room for what follows: one more member takes 11 bytes, as in ,"999996":3, and the closing
  // repeat of the version takes 19. Together they make 30, so the finished body stays within the
  // limit.
  while (body.size() < kMaxManifestSize - 32) {
    // Names in falling order, so a reader that sorts them would turn the order round.
    body += ",\"" + std::to_string(999999 - members) + "\":" + std::to_string(members % 10);
    ++members;
  }
  body += ",\"version\":\"0.5.0\"}";
  auto read = read_manifest_body(body);
  ASSERT_TRUE(read.ok()) << read.error().message;
  ASSERT_FALSE(read->manifest.ok());
  EXPECT_EQ(read->manifest.error().message, "duplicate field `version`") << "a name given twice far apart is seen";
  // The repeated version is not in the count: it replaces a value and adds no member.
  ASSERT_EQ(read->raw.size(), members);
  // Guards the point of the test: with far fewer members, a slow or lossy reader might go
  // unnoticed.
  EXPECT_GT(members, 90000u);
  std::size_t i = 0;
  for (const auto& [name, value] : read->raw.items()) {
    // The first three are the named members. From there on, the name and value at place i follow
    // the formula that built the body, so any lost or moved member shows.
    if (i >= 3) {
      ASSERT_EQ(name, std::to_string(999999 - i)) << i;
      ASSERT_EQ(value, i % 10) << i;
    }
    ++i;
  }
  // The later value of a name given twice takes the earlier one's place, as the JSON library reads it.
  EXPECT_EQ(read->raw.begin().key(), "version");
  EXPECT_EQ(read->raw["version"], "0.5.0");
}

TEST(UpdaterRfc3339, ParsesAndWritesAgain) {
  struct Case {
    std::string in;
    std::string out;  // "" = refused
  };
  // Writing gives one normal form: small t and z become capitals, +00:00 becomes Z, and zeros at
  // the end of a fraction go, so .500000000 is written .5. The refusals cover days and hours out
  // of range (29 February passes in 2024 and fails in 2025), missing seconds or offset, a dot
  // without digits, an offset without its colon and a blank at the end.
  const Case cases[] = {
      {"2026-12-01T10:00:00Z", "2026-12-01T10:00:00Z"},
      {"2026-12-01t10:00:00z", "2026-12-01T10:00:00Z"},
      {"2026-12-01T10:00:00+00:00", "2026-12-01T10:00:00Z"},
      {"2026-12-01T10:00:00.500000000-05:30", "2026-12-01T10:00:00.5-05:30"},
      {"2024-02-29T23:59:59.123456789+14:00", "2024-02-29T23:59:59.123456789+14:00"},
      {"2025-02-29T10:00:00Z", ""},
      {"2026-13-01T10:00:00Z", ""},
      {"2026-12-01T24:00:00Z", ""},
      {"2026-12-01T10:00:00", ""},
      {"2026-12-01T10:00:00.Z", ""},
      {"2026-12-01T10:00Z", ""},
      {"2026-12-01T10:00:00+0100", ""},
      {"2026-12-01T10:00:00Z ", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(parsed.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.in << ": " << parsed.error().message;
    auto written = format_rfc3339(parsed.value());
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value(), c.out);
  }
}

TEST(UpdaterRfc3339, ADateItCannotWriteFails) {
  // RFC 3339 has four digits for the year and at most 23 hours in an offset; 10000 needs five
  // digits, and 24 * 60 minutes would be 24:00.
  for (const Timestamp& t : {Timestamp{10000, 1, 1, 0, 0, 0, 0, 0}, Timestamp{2026, 1, 1, 0, 0, 0, 0, 24 * 60}}) {
    auto written = format_rfc3339(t);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "Failed to format date");
  }
}

TEST(UpdaterPlatformEntry, ChoosesByTargetOrFallbackKeys) {
  const PlatformEntry nsis{"https://u.example/nsis", "s1"}, plain{"https://u.example/plain", "s2"},
      msi{"https://u.example/msi", "s3"};
  // A build that does not know its installer kind has a single fallback key, the system and
  // architecture without an ending.
  const BuildFacts no_kind{"windows", "x86_64", std::nullopt};
  struct Case {
    std::map<std::string, PlatformEntry> entries;
    std::optional<std::string> target;
    BuildFacts facts;
    std::string want;  // url, or the error text
  };
  // With no target, the key with the installer kind is tried before the general one. The map's own
  // order would give the opposite, since windows-x86_64 sorts ahead of windows-x86_64-nsis. A
  // given target is taken literally: the last case is refused although the general entry is there.
  const Case cases[] = {
      {{{"windows-x86_64-nsis", nsis}, {"windows-x86_64", plain}}, std::nullopt, BuildFacts::windows(), nsis.url},
      {{{"windows-x86_64", plain}}, std::nullopt, BuildFacts::windows(), plain.url},
      {{{"windows-x86_64-nsis", nsis}, {"windows-x86_64", plain}}, std::nullopt, no_kind, plain.url},
      {{{"linux-x86_64", plain}},
       std::nullopt,
       BuildFacts::windows(),
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
      {{}, std::nullopt, no_kind,
       "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object"},
      {{{"windows-x86_64-msi", msi}, {"windows-x86_64-nsis", nsis}}, "windows-x86_64-msi", BuildFacts::windows(), msi.url},
      {{{"windows-x86_64", plain}},
       "windows-x86_64-msi",
       BuildFacts::windows(),
       "the platform `windows-x86_64-msi` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.platforms = c.entries;
    auto chosen = choose_platform_entry(m, c.target, c.facts);
    // One text stands for either outcome, so a wrong entry and an unexpected error both show up in
    // the comparison.
    EXPECT_EQ(chosen.ok() ? chosen->url : chosen.error().message, c.want) << c.target.value_or("-");
  }
  // A manifest without platforms has one entry for everyone: neither the target nor the build
  // facts are looked at.
  Manifest flat;
  flat.flat = plain;
  EXPECT_EQ(choose_platform_entry(flat, "anything", BuildFacts::windows())->url, plain.url);
  EXPECT_EQ(choose_platform_entry(flat, std::nullopt, no_kind)->url, plain.url);
}

TEST(UpdaterBuildFacts, ThisBuildIsLinuxWithItsArchitecture) {
  const BuildFacts facts = BuildFacts::current();
  EXPECT_EQ(facts.os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(facts.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(facts.arch, "aarch64");
#endif
  // Whether a kind is present depends on how this binary was made, so the test accepts none, but a
  // kind that is there must be a known one.
  if (facts.installer_kind) {
    EXPECT_EQ(known_installer_kind(*facts.installer_kind), facts.installer_kind);
  }
  EXPECT_EQ(known_installer_kind("appimage"), "appimage");
  // Names must match exactly, capitals included.
  EXPECT_EQ(known_installer_kind("AppImage"), std::nullopt);
  EXPECT_EQ(known_installer_kind(""), std::nullopt);
}

TEST(UpdaterDecision, NewerOrAnyDifferenceWithDowngrades) {
  struct Case {
    std::string running, offered;
    bool downgrades, update;
  };
  // Without downgrades the offer must be strictly newer by version precedence: 0.10.0 is above
  // 0.3.3, a release is above its own betas, and beta.11 is above beta.2 because the numbers
  // count, not the text. Build metadata does not make a version newer, so 0.3.3+b1 is no update.
  // With downgrades any difference will do, and there the same 0.3.3+b1 is one.
  const Case cases[] = {
      {"0.3.3", "0.4.0", false, true},   {"0.3.3", "0.3.3", false, false}, {"0.3.3", "0.3.2", false, false},
      {"0.3.3", "0.3.2", true, true},    {"0.3.3", "0.3.3", true, false},  {"0.3.3", "0.3.3-beta.1", false, false},
      {"0.3.3-beta.1", "0.3.3", false, true}, {"0.3.3-beta.1", "0.3.3-beta.2", false, true},
      {"0.3.3-beta.11", "0.3.3-beta.2", false, false}, {"0.3.3", "0.3.3+b1", false, false},
      {"0.3.3", "0.3.3+b1", true, true}, {"0.3.3", "0.10.0", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offers_update(v(c.running), v(c.offered), c.downgrades), c.update)
        << c.running << " -> " << c.offered << (c.downgrades ? " (downgrades)" : "");
  }
}

TEST(UpdaterEndpoint, FillsBothPlaceholderSpellingsInOrder) {
  const BuildFacts win = BuildFacts::windows();
  const BuildFacts none{"linux", "aarch64", std::nullopt};
  struct Case {
    std::string endpoint, running;
    std::optional<std::string> target;
    BuildFacts facts;
    std::string want;
  };
  // `target` is filled with the system's name unless a target is given, which then goes in whole,
  // at every place it is named. The spelling with %7B and %7D works the same, and a build without
  // an installer kind sends "unknown". The plus in a version becomes %2B, as a bare one in a query
  // is commonly read as a blank.
  const Case cases[] = {
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}", "0.3.3", std::nullopt, win,
       "https://u.example/windows/x86_64/0.3.3/nsis"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D&k=%7B%7Bbundle_type%7D%7D",
       "0.3.3", std::nullopt, none, "https://u.example/linux-aarch64?v=0.3.3&k=unknown"},
      {"https://u.example/{{target}}/{{target}}", "0.3.3", "windows-x86_64-msi", win,
       "https://u.example/windows-x86_64-msi/windows-x86_64-msi"},
      {"https://u.example/latest.json?v={{current_version}}", "1.0.0-rc.1+build.5", std::nullopt, win,
       "https://u.example/latest.json?v=1.0.0-rc.1%2Bbuild.5"},
      {"https://u.example/updater/latest.json", "0.3.3", std::nullopt, win, "https://u.example/updater/latest.json"},
  };
  for (const auto& c : cases) {
    auto url = endpoint_url(c.endpoint, v(c.running), c.target, c.facts);
    ASSERT_TRUE(url.ok()) << c.endpoint << ": " << url.error().message;
    EXPECT_EQ(url.value(), c.want);
  }
  EXPECT_FALSE(endpoint_url("{{target}}://x", v("0.3.3"), "not a scheme", win).ok());
}

TEST(UpdaterEndpoint, VersionEncodingCoversControlsPlusAndDel) {
  // Control characters, the plus and DEL are escaped; the blank is left alone.
  EXPECT_EQ(encode_version_for_url(std::string("a\x01+b\x1f\x7f c", 8)), "a%01%2Bb%1F%7F c");
  EXPECT_EQ(encode_version_for_url("0.3.3-beta.1"), "0.3.3-beta.1");
}

TEST(UpdaterCheckResult, MembersInTheirOrder) {
  UpdateRecord record;
  record.running = v("0.3.3");
  record.offered = v("0.4.0");
  // Ordered JSON keeps zeta ahead of alpha, as the server sent them; a sorting type would turn
  // them round. The raw version keeps its v, while the `version` member of the result has the
  // normalised form.
  record.raw = nlohmann::ordered_json::parse(R"({"version":"v0.4.0","zeta":1,"alpha":2})");
  auto with_nothing = check_result(7, record);
  ASSERT_TRUE(with_nothing.ok());
  // A missing date or missing notes appear as null and are not left out, so the set of members
  // stays the same.
  EXPECT_EQ(with_nothing->dump(),
            R"({"rid":7,"currentVersion":"0.3.3","version":"0.4.0","date":null,"body":null,)"
            R"("rawJson":{"version":"v0.4.0","zeta":1,"alpha":2}})");
  record.date = Timestamp{2026, 12, 1, 10, 0, 0, 0, 0};
  record.notes = "Fixes";
  auto with_all = check_result(8, record);
  ASSERT_TRUE(with_all.ok());
  EXPECT_EQ((*with_all)["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ((*with_all)["body"], "Fixes");
  // A date that cannot be written fails the whole result; it is not passed on as null.
  record.date = Timestamp{10000, 1, 1, 0, 0, 0, 0, 0};
  auto bad = check_result(9, record);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "Failed to format date");
}

}  // namespace

namespace package_facts {

using uvanto::updater::BuildFacts;
using uvanto::updater::installer_kind_of_marker;
using uvanto::updater::kInstallerKindMarkerSize;

TEST(UpdaterBuildFacts, TheMarkerNamesTheInstallerKind) {
  struct Case {
    std::string field;  // the bytes after the prefix; padded with NUL bytes
    std::optional<std::string> kind;
  };
  // The field must be a known name in exact spelling, with nothing but NUL bytes after it. Blanks
  // do not count as padding. The string with an explicit length of 5 keeps the NUL in its middle,
  // and with it the x behind.
  const Case cases[] = {
      {"", std::nullopt},
      {"deb", "deb"},
      {"appimage", "appimage"},  // fills the field
      {"nsis", "nsis"},
      {"Deb", std::nullopt},
      {"debx", std::nullopt},
      {std::string("deb\0x", 5), std::nullopt},  // something after the padding
      {"        ", std::nullopt},
  };
  for (const auto& c : cases) {
    // Starts out as NUL bytes, so whatever the field does not cover is already padded.
    std::array<char, kInstallerKindMarkerSize> marker{};
    const std::string prefix = "UVANTO_KIND_MARKER:";
    std::copy(prefix.begin(), prefix.end(), marker.begin());
    // std::copy does not check the room left: the 19 bytes of the prefix and the field together
    // must fit the marker, as "appimage" just does.
    std::copy(c.field.begin(), c.field.end(), marker.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
    EXPECT_EQ(installer_kind_of_marker(marker), c.kind) << c.field;
  }
}

TEST(UpdaterBuildFacts, PlatformKeysOfLinuxBuilds) {
  struct Case {
    BuildFacts facts;
    std::vector<std::string> keys;
  };
  // The order matters, since it is the order in which entries are looked up: the key with the kind
  // first, then the general one.
  const Case cases[] = {
      {{"linux", "x86_64", std::string("deb")}, {"linux-x86_64-deb", "linux-x86_64"}},
      {{"linux", "x86_64", std::nullopt}, {"linux-x86_64"}},
      {{"linux", "aarch64", std::string("deb")}, {"linux-aarch64-deb", "linux-aarch64"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.facts.platform_keys(), c.keys) << c.facts.installer_kind.value_or("-");
}

TEST(UpdaterBuildFacts, ALinuxBuildIsNeverOfferedAWindowsPackage) {
  const PlatformEntry windows{"https://u.example/setup.exe", "sig-w"};
  const PlatformEntry linux_deb{"https://u.example/tavolix.deb", "sig-l"};
  Manifest only_windows;
  // Both Windows keys share the architecture with the Linux builds below, so the system's name is
  // what has to keep them apart.
  only_windows.platforms = std::map<std::string, PlatformEntry>{{"windows-x86_64-nsis", windows},
                                                                 {"windows-x86_64", windows}};
  // A copy, so the entry added next does not reach only_windows, which must still be refused
  // below.
  Manifest both = only_windows;
  (*both.platforms)["linux-x86_64"] = linux_deb;
  const BuildFacts package{"linux", "x86_64", std::string("deb")};
  const BuildFacts tree{"linux", "x86_64", std::nullopt};

  auto refused = choose_platform_entry(only_windows, std::nullopt, package);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
  EXPECT_FALSE(choose_platform_entry(only_windows, std::nullopt, tree).ok());
  // There is no linux-x86_64-deb entry, so the packaged build falls back to the general key and
  // ends at the same entry as the build without a kind.
  EXPECT_EQ(choose_platform_entry(both, std::nullopt, package)->url, linux_deb.url);
  EXPECT_EQ(choose_platform_entry(both, std::nullopt, tree)->url, linux_deb.url);
}

}  // namespace package_facts
