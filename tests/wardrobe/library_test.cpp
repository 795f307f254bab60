/*
 * Exercises the skin library: the picture rule, the skins.json format, saving, changing and
 * removing skins, the cleaning of drafts, and the default skins taken from game jars. Most tests
 * go through the page's commands, turning an imported draft into a saved skin and then reading
 * skins_list to see the result. Others write skins.json or jars by hand, or call the library
 * functions directly, to set up states the commands would not produce. Files are checked beside
 * the answers, because the library entry, its picture and the record of who wears it have to
 * change together.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>

#include "game/dir/dir.hpp"
#include "pictures.hpp"
#include "support/harness.hpp"
#include "wardrobe/wardrobe.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace wr = dalvo::wardrobe;

namespace {

fs::path library_game(TestApp& t) { return ensure_game_dir(t.app()); }
fs::path skins_dir(TestApp& t) { return library_game(t) / "skins"; }
fs::path drafts_dir(TestApp& t) { return library_game(t) / "skins" / "drafts"; }

// Turns the thrown Error into its text so that cases can be compared in a table; an empty result
// means the picture was accepted.
std::string check_error(const std::string& bytes) {
    try {
        wr::check_skin_png(bytes);
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// A draft made the way the page makes one (a dropped file).
Json new_draft(TestApp& t, const std::string& name = "Steve", const std::string& png = make_png(64, 64)) {
    fs::path f = t.home() / "in" / (name + ".png");
    // Repeated calls overwrite the same source file, yet each import makes a draft with its own
    // path, so several drafts can exist at once.
    write_text(f, png);
    return t.ok("skin_import_path", {{"path", f.string()}});
}

// Sets the modification time to the nanosecond, which the test of the draft age limit needs. The
// time must not lie before 1970, or the remainder below would be negative.
void set_mtime_precise(const fs::path& p, std::chrono::system_clock::time_point when) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct timespec ts[2];
    // Splits one count into seconds and a remainder: 1,800,000,000.25 s becomes 1,800,000,000
    // seconds and 250,000,000 nanoseconds.
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Repeats a whole string, because a letter such as "ї" takes two bytes and cannot be passed to the
// fill constructor of std::string as one char.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Nine names in two variants make the 18 default skins. The order is the one skins_list uses, from
// steve to zuri.
const char* kNames[] = {"steve", "alex", "ari", "efe", "kai", "makena", "noor", "sunny", "zuri"};

// The path of a default skin inside a game jar; the variant is "wide" or "slim".
std::string entry_of(const std::string& variant, const std::string& name) {
    return "assets/minecraft/textures/entity/player/" + variant + "/" + name + ".png";
}

// Whole seconds are enough here, since the jar test only needs a clear order from old to new.
void set_mtime(const fs::path& p, time_t when) {
    struct utimbuf ut {};
    ut.actime = ut.modtime = when;
    ASSERT_EQ(::utime(p.c_str(), &ut), 0);
}

}  // namespace

TEST(SkinPicture, SizeAndSignatureRule) {
    // A 64×32 picture passes although the error text speaks of 64×64 alone. Doubling the whole
    // picture is refused as well, so the sizes are compared exactly and not as a ratio.
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {make_png(64, 64), ""},
        {make_png(64, 32), ""},
        {make_png(32, 32), "Скін має бути 64×64, а цей 32×32"},
        {make_png(128, 64), "Скін має бути 64×64, а цей 128×64"},
        {make_png(64, 48), "Скін має бути 64×64, а цей 64×48"},
        {"GIF89a" + std::string(40, '\0'), "Це не PNG-картинка"},
        {make_png(64, 64).substr(0, 23), "Це не PNG-картинка"},
        {"", "Це не PNG-картинка"},
    };
    for (auto& c : cases) EXPECT_EQ(check_error(c.bytes), c.error) << c.error;
    // Exactly 24 bytes is enough to read the header fields.
    EXPECT_EQ(check_error(make_png(64, 64).substr(0, 24)), "");
}

// The library is accepted as an object with "skins" and "active", or as a two-element array
// holding the same two parts in that order.
TEST(SkinLibraryFile, ReadsBothFormsAndRefusesBrokenOnes) {
    std::string skin = R"({"id":"a","name":"A","model":"slim","path":"/x/a.png","source":"file","cape":"c1"})";
    std::string no_cape = R"({"id":"b","name":"B","model":"classic","path":"/x/b.png","source":"nick"})";
    // The unknown key "other" does no harm, and a skin without "cape" simply has none.
    auto lib = wr::parse_library(R"({"skins":[)" + skin + "," + no_cape + R"(],"active":{"Alex":"a"},"other":1})");
    ASSERT_TRUE(lib);
    ASSERT_EQ(lib->skins.size(), 2u);
    EXPECT_EQ(lib->skins[0].cape, std::optional<std::string>("c1"));
    EXPECT_FALSE(lib->skins[1].cape);
    EXPECT_EQ(lib->active["Alex"], "a");

    auto arr = wr::parse_library("[[" + skin + R"(], {"Bob":"a"}])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->skins[0].id, "a");
    EXPECT_EQ(arr->active["Bob"], "a");
    // "active" may be left out, but "skins" may not, as the list of broken texts below shows.
    auto only_skins = wr::parse_library(R"({"skins":[]})");
    ASSERT_TRUE(only_skins);
    EXPECT_TRUE(only_skins->active.empty());

    // One bad entry makes the whole text invalid; there is no partial result that would silently
    // lose skins at the next save.
    const char* broken[] = {
        R"({"skins":[{"id":"a","name":"A","model":"slim","path":"/x/a.png"}]})",             // no source
        R"({"skins":[{"id":"a","name":"A","model":"slim","path":"/x/a.png","source":5}]})",  // wrong type
        R"({"skins":[],"skins":[]})",                                                         // key twice
        R"({"skins":[]} x)",                                                                  // trailing text
        R"({"active":{}})",                                                                   // no skins
        R"({"skins":[],"active":{"A":1}})",                                                   // active value not text
        R"({"skins":[{"id":"a","name":"A","model":"m","path":"p","source":"s","cape":3}]})",
        "[]",
        "[[],{},1]",
        "not json",
    };
    for (auto* b : broken) EXPECT_FALSE(wr::parse_library(b)) << b;
}

TEST(SkinLibraryFile, UnreadableFileIsEmptyAndKeptAsBroken) {
    TestApp t;
    fs::path file = skins_dir(t) / "skins.json";
    // Well-formed JSON, but the entry has no source, so the library cannot be read.
    std::string bad = R"({"skins":[{"id":"a","name":"A","model":"slim","path":"/x/a.png"}]})";
    write_text(file, bad);
    // Listing alone is enough to put the unreadable text aside, before any save can overwrite it.
    auto list = t.ok("skins_list");
    EXPECT_EQ(list["mine"], Json::array());
    EXPECT_EQ(read_text(fs::path(file.string() + ".broken")), bad);

    // The next save replaces the file with the library's own pretty form.
    auto d = new_draft(t);
    auto saved = t.ok("skin_save", {{"draft", d["path"]}, {"name", "Mine"}, {"model", "slim"}, {"source", "file"}});
    std::string text = read_text(file);
    // Pins the exact text: two-space indent, fixed key order, a missing cape written as null and
    // no line break at the end.
    EXPECT_EQ(text, "{\n  \"skins\": [\n    {\n      \"id\": " + saved["id"].dump() + ",\n      \"name\": \"Mine\",\n"
                    "      \"model\": \"slim\",\n      \"path\": " + saved["path"].dump() + ",\n"
                    "      \"source\": \"file\",\n      \"cape\": null\n    }\n  ],\n  \"active\": {}\n}");
    // No temporary file is left beside the library after the save.
    EXPECT_FALSE(fs::exists(fs::path(file.string() + ".tmp")));
    // The kept copy still holds the original text, because the save replaced only the library
    // itself.
    EXPECT_EQ(read_text(fs::path(file.string() + ".broken")), bad);
}

TEST(SkinLibrary, SaveNormalisesNameModelSourceAndCape) {
    TestApp t;
    // The cape is optional so that a case can leave the argument out, which is different from
    // passing an empty one. Both are stored as null.
    struct Case {
        std::string name, model, source;
        std::optional<std::string> cape;
        std::string want_name, want_model, want_source;
        Json want_cape;
    } cases[] = {
        {"   ", "slim", "nick", "cape-1", "Мій скін", "slim", "nick", "cape-1"},
        {std::string(40, 'x'), "SLIM", "NICK", "", std::string(32, 'x'), "classic", "file", nullptr},
        {"  Тарас Бульба  ", "classic", "whatever", std::nullopt, "Тарас Бульба", "classic", "file", nullptr},
        {std::string(20, 'x') + repeat("ї", 20), "slim", "file", std::nullopt, std::string(20, 'x') + repeat("ї", 12),
         "slim", "file", nullptr},
    };
    for (auto& c : cases) {
        auto d = new_draft(t);
        // Model and source match exactly and fall back to "classic" and "file"; so "SLIM" and
        // "NICK" do not count as the values they resemble.
        Json args = {{"draft", d["path"]}, {"name", c.name}, {"model", c.model}, {"source", c.source}};
        if (c.cape) args["cape"] = *c.cape;
        auto s = t.ok("skin_save", args);
        EXPECT_EQ(s["name"], c.want_name);
        EXPECT_EQ(s["model"], c.want_model);
        EXPECT_EQ(s["source"], c.want_source);
        EXPECT_EQ(s["cape"], c.want_cape);
        EXPECT_EQ(s["id"].get<std::string>().size(), 36u);
        // The picture is stored under the id, so two skins with the same name do not collide.
        EXPECT_EQ(fs::path(s["path"].get<std::string>()), skins_dir(t) / (s["id"].get<std::string>() + ".png"));
        EXPECT_EQ(read_text(s["path"].get<std::string>()), make_png(64, 64));
        EXPECT_FALSE(fs::exists(d["path"].get<std::string>())) << "the draft is used up";
        // Newest first.
        EXPECT_EQ(t.ok("skins_list")["mine"][0]["id"], s["id"]);
    }
    EXPECT_EQ(t.ok("skins_list")["mine"].size(), 4u);
}

// Replacing keeps the id, the path, the source and the place in the list. The picture, name, model
// and cape come from the new call.
TEST(SkinLibrary, ReplaceKeepsIdentityAndPosition) {
    TestApp t;
    auto first = t.ok("skin_save", {{"draft", new_draft(t)["path"]}, {"name", "One"}, {"model", "slim"}, {"source", "nick"}, {"cape", "c"}});
    auto second = t.ok("skin_save", {{"draft", new_draft(t)["path"]}, {"name", "Two"}, {"model", "slim"}, {"source", "file"}});
    auto d = new_draft(t, "New", make_png(64, 32, 0x11));
    auto r = t.ok("skin_save", {{"draft", d["path"]}, {"name", "One again"}, {"model", "classic"}, {"source", "file"},
                                {"replace", first["id"]}});
    EXPECT_EQ(r["id"], first["id"]);
    EXPECT_EQ(r["path"], first["path"]);
    // The call said "file", but the source stays that of the first save.
    EXPECT_EQ(r["source"], "nick");
    EXPECT_EQ(r["name"], "One again");
    EXPECT_EQ(r["model"], "classic");
    // The call gave no cape, so the old one is cleared rather than kept.
    EXPECT_EQ(r["cape"], nullptr);
    EXPECT_EQ(read_text(first["path"].get<std::string>()), make_png(64, 32, 0x11));
    auto mine = t.ok("skins_list")["mine"];
    ASSERT_EQ(mine.size(), 2u);
    // Two was saved last and stays on top; replacing One does not move it to the front.
    EXPECT_EQ(mine[0]["id"], second["id"]);
    EXPECT_EQ(mine[1], r);

    auto d2 = new_draft(t);
    EXPECT_EQ(t.err("skin_save", {{"draft", d2["path"]}, {"name", "x"}, {"model", "slim"}, {"source", "file"}, {"replace", "nope"}}),
              "Скін не знайдено");
    // The failed save did not use up the draft, so the page can try again with it.
    EXPECT_TRUE(fs::exists(d2["path"].get<std::string>()));
}

// A draft has to lie directly in the drafts folder once its path is resolved. The files outside
// and in the subfolder are valid pictures, so their place alone gets them refused.
TEST(SkinLibrary, SaveRefusesForeignAndMissingDrafts) {
    TestApp t;
    auto d = new_draft(t);
    fs::path draft = d["path"].get<std::string>();
    fs::path outside = t.home() / "valid.png";
    write_text(outside, make_png(64, 64));
    fs::create_directories(drafts_dir(t) / "sub");
    write_text(drafts_dir(t) / "sub" / "x.png", make_png(64, 64));
    fs::create_symlink(outside, drafts_dir(t) / "link.png");

    auto save = [&](const std::string& p) {
        return t.err("skin_save", {{"draft", p}, {"name", "x"}, {"model", "slim"}, {"source", "file"}});
    };
    EXPECT_EQ(save(outside.string()), "Невідомий файл скіна");
    EXPECT_EQ(save((drafts_dir(t) / "sub" / "x.png").string()), "Невідомий файл скіна");
    EXPECT_EQ(save((drafts_dir(t) / "sub" / ".." / ".." / ".." / ".." / "valid.png").string()), "Невідомий файл скіна");
    EXPECT_EQ(save((drafts_dir(t) / "link.png").string()), "Невідомий файл скіна");
    EXPECT_EQ(save("x.png"), "Невідомий файл скіна");
    EXPECT_EQ(save(""), "Невідомий файл скіна");
    // The place is right but the file is gone, which gets its own text telling the user to add the
    // skin again.
    EXPECT_EQ(save((drafts_dir(t) / "gone.png").string()), "Чернетка скіна вже зникла — додай його ще раз");
    // A draft that is not a skin picture (planted in the folder) is refused by the picture rule.
    write_text(drafts_dir(t) / "small.png", make_png(32, 32));
    EXPECT_EQ(save((drafts_dir(t) / "small.png").string()), "Скін має бути 64×64, а цей 32×32");
    // A path with ".." that still ends in the drafts folder is fine.
    auto ok = t.ok("skin_save", {{"draft", (drafts_dir(t) / "sub" / ".." / draft.filename()).string()},
                                 {"name", "x"}, {"model", "slim"}, {"source", "file"}});
    EXPECT_EQ(ok["name"], "x");
    // The link in the drafts folder pointed at this file, and it is still there after the
    // refusals.
    EXPECT_TRUE(fs::exists(outside));
}

TEST(SkinLibrary, UpdateAndRemove) {
    TestApp t;
    auto s = t.ok("skin_save", {{"draft", new_draft(t)["path"]}, {"name", "A"}, {"model", "slim"}, {"source", "file"}, {"cape", "c1"}});
    // Saved second, so it takes index 0 and the skin under test is found at index 1.
    auto other = t.ok("skin_save", {{"draft", new_draft(t)["path"]}, {"name", "B"}, {"model", "slim"}, {"source", "file"}});
    std::string id = s["id"];

    // An unknown model and a blank name leave the old values in place, whereas a missing cape
    // clears the stored one.
    EXPECT_EQ(t.ok("skin_update", {{"id", id}, {"model", "wide"}, {"name", "   "}}), nullptr);
    auto got = t.ok("skins_list")["mine"][1];
    EXPECT_EQ(got["name"], "A");
    EXPECT_EQ(got["model"], "slim");
    EXPECT_EQ(got["cape"], nullptr) << "a call without cape clears it";
    // The space is trimmed before the cut, so all 32 remaining characters are "n"; cutting first
    // would leave 31.
    t.ok("skin_update", {{"id", id}, {"model", "classic"}, {"name", " " + std::string(40, 'n')}, {"cape", "c2"}});
    got = t.ok("skins_list")["mine"][1];
    EXPECT_EQ(got["name"], std::string(32, 'n'));
    EXPECT_EQ(got["model"], "classic");
    EXPECT_EQ(got["cape"], "c2");
    EXPECT_EQ(t.err("skin_update", {{"id", "nope"}}), "Скін не знайдено");

    // An offline player wearing the skin loses that record with it.
    {
        // Held over the whole load, change and save, so that no other change to the library gets
        // lost in between. The block releases it before the next command runs.
        auto lock = wr::lock_library(t.app());
        auto lib = wr::load_library(t.app());
        lib.active["Alex"] = id;
        lib.active["Bob"] = other["id"];
        wr::save_library(t.app(), lib);
    }
    EXPECT_EQ(t.ok("skin_remove", {{"id", id}}), nullptr);
    EXPECT_FALSE(fs::exists(s["path"].get<std::string>()));
    auto list = t.ok("skins_list");
    ASSERT_EQ(list["mine"].size(), 1u);
    EXPECT_EQ(list["mine"][0]["id"], other["id"]);
    // Alex wore the removed skin, so his record went with it; Bob's points to the other skin and
    // stays.
    EXPECT_EQ(list["active"], Json({{"Bob", other["id"]}}));
    // Unknown ids are no error.
    EXPECT_EQ(t.ok("skin_remove", {{"id", "nope"}}), nullptr);
}

TEST(SkinLibrary, ListShowsOnlySkinsWhoseFileExists) {
    TestApp t;
    auto a = t.ok("skin_save", {{"draft", new_draft(t)["path"]}, {"name", "A"}, {"model", "slim"}, {"source", "file"}});
    auto b = t.ok("skin_save", {{"draft", new_draft(t)["path"]}, {"name", "B"}, {"model", "slim"}, {"source", "file"}});
    // Deletes the picture behind the library's back and leaves its entry in skins.json.
    fs::remove(a["path"].get<std::string>());
    auto list = t.ok("skins_list");
    ASSERT_EQ(list["mine"].size(), 1u);
    EXPECT_EQ(list["mine"][0]["id"], b["id"]);
    // The library itself still lists both.
    EXPECT_EQ(wr::load_library(t.app()).skins.size(), 2u);
}

TEST(SkinLibrary, FollowsTheGameFolderWhenItMoves) {
    TestApp t;
    t.ok("account_add_offline", {{"name", "Steve"}});
    auto kept = t.ok("skin_save", {{"draft", new_draft(t, "Kept")["path"]}, {"name", "Kept"}, {"model", "slim"}, {"source", "file"}});
    auto gone = t.ok("skin_save", {{"draft", new_draft(t, "Gone")["path"]}, {"name", "Gone"}, {"model", "slim"}, {"source", "file"}});
    // Remembered before the move, because skins_dir() gives the new place afterwards.
    const fs::path old_skins = skins_dir(t);
    const fs::path target = t.home() / "elsewhere" / "games";
    EXPECT_EQ(t.ok("game_dir_set", {{"target", target.string()}}), target.string());
    // The whole folder was moved, not copied, so anything found at the old path later was created
    // by mistake.
    ASSERT_FALSE(fs::exists(old_skins));
    const fs::path skins = target / "skins";

    // The list finds both pictures at the new place.
    auto mine = t.ok("skins_list")["mine"];
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0]["id"], gone["id"]);
    EXPECT_EQ(mine[1]["id"], kept["id"]);
    // The entries were saved with paths in the old folder, yet the list reports them at the new
    // one under the same file names.
    for (auto& s : mine) EXPECT_EQ(fs::path(s["path"].get<std::string>()), skins / (s["id"].get<std::string>() + ".png"));

    // Wearing one records it for the offline player.
    EXPECT_EQ(t.ok("skin_apply", {{"path", mine[1]["path"]}, {"model", "slim"}, {"id", kept["id"]}}), "offline");
    EXPECT_EQ(t.ok("skins_list")["active"], Json({{"Steve", kept["id"]}}));

    // Replacing and removing act on the pictures of the new folder; nothing reappears at the old one.
    auto r = t.ok("skin_save", {{"draft", new_draft(t, "New", make_png(64, 32, 0x22))["path"]}, {"name", "Kept 2"},
                                {"model", "classic"}, {"source", "file"}, {"replace", kept["id"]}});
    EXPECT_EQ(fs::path(r["path"].get<std::string>()), skins / (kept["id"].get<std::string>() + ".png"));
    EXPECT_EQ(read_text(r["path"].get<std::string>()), make_png(64, 32, 0x22));
    EXPECT_EQ(t.ok("skin_remove", {{"id", gone["id"]}}), nullptr);
    EXPECT_FALSE(fs::exists(skins / (gone["id"].get<std::string>() + ".png")));
    // Checked after both a replace and a remove, since either could have recreated the old folder
    // by using a stored path.
    EXPECT_FALSE(fs::exists(old_skins));
    auto list = t.ok("skins_list");
    ASSERT_EQ(list["mine"].size(), 1u);
    EXPECT_EQ(list["mine"][0], r);
    EXPECT_EQ(list["active"], Json({{"Steve", kept["id"]}}));
    // The file now names the new place.
    std::string text = read_text(skins / "skins.json");
    EXPECT_EQ(text.find(old_skins.string()), std::string::npos);
    // Searches for the path in its JSON form, quotes and escapes included, as it is written in the
    // file.
    EXPECT_NE(text.find(Json(r["path"]).dump()), std::string::npos);
}

// The paths in skins.json are not taken at face value: whatever folder they name, the file name
// alone is used, inside the current skins folder.
TEST(SkinLibrary, EntriesNeverReachOutsideTheSkinsFolder) {
    TestApp t;
    fs::path skins = skins_dir(t);
    fs::create_directories(skins);
    fs::path victim_png = t.home() / "victim.png", victim_txt = t.home() / "victim.txt";
    write_text(victim_png, make_png(64, 64));
    write_text(victim_txt, "keep me");
    write_text(skins / "win.png", make_png(64, 64));
    // Writes entries by hand, because skin_save would not record a path outside the skins folder.
    auto entry = [](const std::string& id, const std::string& path) {
        return Json({{"id", id}, {"name", id}, {"model", "slim"}, {"path", path}, {"source", "file"}, {"cape", nullptr}});
    };
    Json doc = {{"skins", Json::array({entry("png", victim_png.string()), entry("txt", victim_txt.string()),
                                       entry("win", "C:\\Users\\me\\AppData\\Roaming\\Dalvo\\game\\skins\\win.png")})},
                {"active", Json::object()}};
    write_text(skins / "skins.json", doc.dump());

    // A path from another place counts by its file name in this skins folder.
    auto mine = t.ok("skins_list")["mine"];
    // Only win.png exists in the skins folder. The Windows path is cut at its backslashes too, and
    // the other two entries are hidden because no victim file lies there.
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["id"], "win");
    EXPECT_EQ(fs::path(mine[0]["path"].get<std::string>()), skins / "win.png");

    // Neither replace nor remove touches a file outside the folder.
    EXPECT_EQ(t.err("skin_save", {{"draft", new_draft(t)["path"]}, {"name", "x"}, {"model", "slim"}, {"source", "file"},
                                  {"replace", "txt"}}),
              "Скін не знайдено");
    // The new picture is 64×32 and the one outside 64×64, so a write to the wrong place would show
    // in the bytes.
    auto r = t.ok("skin_save", {{"draft", new_draft(t, "Other", make_png(64, 32))["path"]}, {"name", "x"}, {"model", "slim"},
                                {"source", "file"}, {"replace", "png"}});
    // The replacement lands under the file name from the entry, inside the skins folder.
    EXPECT_EQ(fs::path(r["path"].get<std::string>()), skins / "victim.png");
    EXPECT_EQ(read_text(victim_png), make_png(64, 64));
    // Removal succeeds for all three entries, even when there is no picture of theirs to delete.
    for (auto id : {"png", "txt", "win"}) EXPECT_EQ(t.ok("skin_remove", {{"id", id}}), nullptr);
    EXPECT_EQ(read_text(victim_png), make_png(64, 64));
    EXPECT_EQ(read_text(victim_txt), "keep me");
    EXPECT_FALSE(fs::exists(skins / "win.png"));
    EXPECT_FALSE(fs::exists(skins / "victim.png"));
    EXPECT_EQ(t.ok("skins_list")["mine"], Json::array());
}

TEST(SkinDrafts, DraftAgeRule) {
    TestApp t;
    fs::path d = drafts_dir(t);
    fs::create_directories(d);
    // A fixed "now" with a fraction of a second, so the whole-second boundary is exact.
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000) + std::chrono::milliseconds(250));
    // The limit is one hour, counted in whole seconds of age. An age of 3600.999 s counts as 3600
    // and is kept, 3601 s is deleted. The fraction is dropped from the difference: cutting both
    // times to seconds first would give 1,800,000,000 − 1,799,996,399 = 3601 and delete the file.
    // A negative age, a file dated in the future, is kept.
    struct Case {
        const char* name;
        std::chrono::milliseconds age;
        bool kept;
    } cases[] = {{"fresh.png", std::chrono::milliseconds(0), true},
                 {"hour.png", std::chrono::milliseconds(3600'000), true},
                 {"hour-and-a-bit.png", std::chrono::milliseconds(3600'999), true},
                 {"older.png", std::chrono::milliseconds(3601'000), false},
                 {"day.png", std::chrono::milliseconds(86400'000), false},
                 {"future.png", std::chrono::milliseconds(-7200'000), true}};
    for (auto& c : cases) {
        // The content is no picture, which shows that the rule goes by age alone.
        write_text(d / c.name, "x");
        set_mtime_precise(d / c.name, now - c.age);
    }
    fs::create_directory(d / "old-folder");
    // Set after the folder was created, since creating it gives it the current time.
    set_mtime_precise(d / "old-folder", now - std::chrono::hours(48));
    wr::clean_drafts(d, now);
    for (auto& c : cases) EXPECT_EQ(fs::exists(d / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::exists(d / "old-folder")) << "only files are deleted";
}

// Listing the skins also clears old drafts. The ages keep ten minutes' distance from the limit, so
// the time the test itself takes does not matter.
TEST(SkinDrafts, ListClearsOldDrafts) {
    TestApp t;
    fs::path d = drafts_dir(t);
    fs::create_directories(d);
    auto now = std::chrono::system_clock::now();
    write_text(d / "recent.png", "x");
    set_mtime_precise(d / "recent.png", now - std::chrono::minutes(50));
    write_text(d / "old.png", "x");
    set_mtime_precise(d / "old.png", now - std::chrono::minutes(70));
    t.ok("skins_list");
    EXPECT_TRUE(fs::exists(d / "recent.png"));
    EXPECT_FALSE(fs::exists(d / "old.png"));
}

// Jars are tried from the newest modification time to the oldest, and the first one with usable
// skin entries supplies them. A broken jar, a jar without skins and a version folder without a jar
// are passed over without an error.
TEST(DefaultSkins, ReadFromTheNewestJarThatHasThem) {
    TestApp t;
    fs::path versions = library_game(t) / "versions";
    std::map<std::string, std::string> full, partial;
    for (auto* n : kNames) {
        full[entry_of("wide", n)] = make_png(64, 64, 1);
        full[entry_of("slim", n)] = make_png(64, 64, 2);
    }
    // The 1.21 jar holds two usable skins, and both differ from those in the full jar, so the
    // bytes tell which jar was read.
    partial[entry_of("slim", "alex")] = make_png(64, 64, 3);
    partial[entry_of("wide", "steve")] = make_png(64, 64, 4);
    // A huge entry is no skin: it is left out rather than read into memory.
    partial[entry_of("wide", "zuri")] = std::string(3'000'000, 'z');
    make_zip(versions / "1.20.1" / "1.20.1.jar", full);
    make_zip(versions / "1.21" / "1.21.jar", partial);
    make_zip(versions / "1.22" / "1.22.jar", {{"other.txt", "no skins"}});
    write_text(versions / "broken" / "broken.jar", "not a zip");
    fs::create_directories(versions / "nojar");
    // The times are set after the jars are written, because writing would reset them. They put the
    // broken jar first, then 1.22, 1.21 and 1.20.1.
    set_mtime(versions / "1.20.1" / "1.20.1.jar", 1'000'000);
    set_mtime(versions / "1.21" / "1.21.jar", 2'000'000);
    set_mtime(versions / "1.22" / "1.22.jar", 3'000'000);
    set_mtime(versions / "broken" / "broken.jar", 4'000'000);

    auto defaults = t.ok("skins_list")["defaults"];
    // Two skins and not 18: the missing ones are not filled in from the older, complete jar.
    ASSERT_EQ(defaults.size(), 2u) << defaults.dump();
    // The jar's "wide" stays in the id and the file name, while the model is reported as
    // "classic".
    EXPECT_EQ(defaults[0], Json({{"id", "default-wide-steve"}, {"name", "Steve"}, {"model", "classic"},
                                 {"path", (library_game(t) / "art" / "skins" / "wide-steve.png").string()},
                                 {"source", "default"}, {"cape", nullptr}}));
    EXPECT_EQ(defaults[1]["id"], "default-slim-alex");
    EXPECT_EQ(defaults[1]["name"], "Alex");
    EXPECT_EQ(defaults[1]["model"], "slim");
    EXPECT_EQ(read_text(library_game(t) / "art" / "skins" / "slim-alex.png"), make_png(64, 64, 3));
    EXPECT_FALSE(fs::exists(library_game(t) / "art" / "skins" / "wide-zuri.png"));

    // While one file is missing the jars are tried again; the newest with entries is 1.21 still.
    fs::remove(versions / "1.21" / "1.21.jar");
    defaults = t.ok("skins_list")["defaults"];
    // With 1.21 gone the complete 1.20.1 jar is next in line: nine names times two variants.
    ASSERT_EQ(defaults.size(), 18u);
    EXPECT_EQ(defaults[0]["id"], "default-wide-steve");
    EXPECT_EQ(defaults[1]["id"], "default-slim-steve");
    // The list goes name by name, wide before slim, so the slim skin of the ninth name has index 2
    // × 8 + 1 = 17.
    EXPECT_EQ(defaults[17]["id"], "default-slim-zuri");
    EXPECT_EQ(defaults[17]["name"], "Zuri");
    EXPECT_EQ(read_text(library_game(t) / "art" / "skins" / "slim-alex.png"), make_png(64, 64, 2)) << "every entry of the chosen jar is rewritten";

    // With all 18 there, no jar is read.
    write_text(library_game(t) / "art" / "skins" / "wide-kai.png", "kept");
    // Complete and newer than the rest, so it would be the one chosen if the jars were searched
    // again.
    make_zip(versions / "1.30" / "1.30.jar", full);
    set_mtime(versions / "1.30" / "1.30.jar", 5'000'000);
    EXPECT_EQ(t.ok("skins_list")["defaults"].size(), 18u);
    EXPECT_EQ(read_text(library_game(t) / "art" / "skins" / "wide-kai.png"), "kept");
}

// A fresh game folder gives empty collections, not nulls or an error, so the page can use the
// answer as it is.
TEST(DefaultSkins, NoVersionsMeansNoDefaults) {
    TestApp t;
    auto list = t.ok("skins_list");
    EXPECT_EQ(list, Json({{"defaults", Json::array()}, {"mine", Json::array()}, {"active", Json::object()}}));
}
