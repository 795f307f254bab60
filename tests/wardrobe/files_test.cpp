/*
 * Checks the ways a skin picture enters and leaves the app: import from a dropped path or an open
 * dialog, export through a save dialog, and delivery to the page as a data URL. Import copies a
 * picture into the drafts folder under a fresh name and describes it to the page. Dialogs are
 * scripted through the test shell: a test queues the answers beforehand and reads the recorded
 * requests afterwards, both under the shell's mutex. The last test feeds image_data and
 * skin_export the same unacceptable paths.
 */
#include <gtest/gtest.h>

#include "game/dir/dir.hpp"
#include "pictures.hpp"
#include "support/crypto.hpp"
#include "support/harness.hpp"
#include "wardrobe/wardrobe.hpp"

using namespace dalvo;
using namespace dalvo::test;
namespace wr = dalvo::wardrobe;

namespace {

fs::path game(TestApp& t) { return ensure_game_dir(t.app()); }

// The form in which the app hands pictures to the page: the whole file, unchanged, in base64.
std::string data_url(const std::string& bytes) { return "data:image/png;base64," + base64_encode(bytes); }

}  // namespace

TEST(SkinImport, DroppedFiles) {
    TestApp t;
    fs::path in = t.home() / "in";
    // The upper-case extension is deliberate, since import accepts it and drops it from the
    // suggested name.
    write_text(in / "Steve.PNG", make_png(64, 32));
    auto d = t.ok("skin_import_path", {{"path", (in / "Steve.PNG").string()}});
    EXPECT_EQ(d["name"], "Steve");
    // Import leaves the model open rather than deriving one from the picture.
    EXPECT_EQ(d["model"], "");
    EXPECT_EQ(d["data"], data_url(make_png(64, 32)));
    fs::path draft = d["path"].get<std::string>();
    EXPECT_EQ(draft.parent_path(), game(t) / "skins" / "drafts");
    // 36 characters of uuid and 4 for ".png" make 40.
    EXPECT_EQ(draft.filename().string().size(), 40u);  // "{uuid}.png"
    EXPECT_EQ(read_text(draft), make_png(64, 32));
    // Compares the keys in the order they are iterated, so this pins the insertion order; sorted
    // keys would start with "data".
    EXPECT_EQ(std::vector<std::string>({"path", "name", "model", "data"}),
              [&] {
                  std::vector<std::string> keys;
                  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
                  return keys;
              }());

    // The extension is checked before the file is looked at (these files do not exist).
    EXPECT_EQ(t.err("skin_import_path", {{"path", (in / "skin.jpg").string()}}), "Скін має бути PNG-картинкою");
    // A file called just "png" has no extension at all, so the ending of the name alone is not
    // enough.
    EXPECT_EQ(t.err("skin_import_path", {{"path", (in / "png").string()}}), "Скін має бути PNG-картинкою");
    EXPECT_EQ(t.err("skin_import_path", {{"path", (in / "missing.png").string()}}), "No such file or directory (os error 2)");

    // Size limit: 1,000,000 bytes pass, one more does not.
    write_text(in / "big.png", make_png(64, 64, 1, 1'000'000));
    ASSERT_EQ(fs::file_size(in / "big.png"), 1'000'000u);
    t.ok("skin_import_path", {{"path", (in / "big.png").string()}});
    write_text(in / "bigger.png", make_png(64, 64, 1, 1'000'001));
    EXPECT_EQ(t.err("skin_import_path", {{"path", (in / "bigger.png").string()}}), "Файл завеликий для скіна");

    // Name cut to 32 characters; a picture of the wrong size leaves no draft behind.
    std::string long_name(40, 'L');
    write_text(in / (long_name + ".png"), make_png(64, 64));
    EXPECT_EQ(t.ok("skin_import_path", {{"path", (in / (long_name + ".png")).string()}})["name"], std::string(32, 'L'));
    write_text(in / "small.png", make_png(32, 32));
    EXPECT_EQ(t.err("skin_import_path", {{"path", (in / "small.png").string()}}), "Скін має бути 64×64, а цей 32×32");
    // The signature alone is not enough: these 8 bytes end before the width and height.
    write_text(in / "short.png", std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(t.err("skin_import_path", {{"path", (in / "short.png").string()}}), "Це не PNG-картинка");
    std::size_t drafts = 0;
    for (auto& e : fs::directory_iterator(game(t) / "skins" / "drafts")) drafts += e.is_regular_file();
    // The three drafts are Steve, the picture of exactly 1,000,000 bytes and the long-named one.
    // The refused imports left nothing behind.
    EXPECT_EQ(drafts, 3u);
}

TEST(SkinImport, PickFileDialog) {
    TestApp t;
    fs::path f = t.home() / "pick" / "Alex.png";
    write_text(f, make_png(64, 64));
    {
        std::lock_guard<std::mutex> g(t.shell().mutex);
        // Used up in order: a cancelled dialog, a good picture, and a file with the wrong
        // extension.
        t.shell().dialog_answers = {std::nullopt, f, f.parent_path() / "no.gif"};
    }
    // Cancelling is not an error; the page gets null.
    EXPECT_EQ(t.ok("skin_pick_file"), nullptr);
    auto d = t.ok("skin_pick_file");
    EXPECT_EQ(d["name"], "Alex");
    EXPECT_EQ(t.err("skin_pick_file"), "Скін має бути PNG-картинкою");
    std::lock_guard<std::mutex> g(t.shell().mutex);
    // The refused pick counts too, since its extension can be checked only once the dialog has
    // answered.
    ASSERT_EQ(t.shell().dialogs_asked.size(), 3u);
    auto& req = t.shell().dialogs_asked[0];
    EXPECT_EQ(req.kind, DialogRequest::Kind::OpenFile);
    EXPECT_EQ(req.title, "Обери скін (PNG 64×64)");
    ASSERT_EQ(req.filters.size(), 1u);
    EXPECT_EQ(req.filters[0].name, "Скін Minecraft");
    EXPECT_EQ(req.filters[0].patterns, std::vector<std::string>{"*.png"});
}

// Letters and digits of any script, spaces, dashes and underscores stay; everything else here is
// removed, not replaced. "../../etc/passwd" therefore becomes "etcpasswd", and a name of nothing
// but punctuation ends up empty.
TEST(SkinFiles, SanitizeFileName) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"My Skin 2: the best!", "My Skin 2 the best"},
        {"???", ""},
        {"../../etc/passwd", "etcpasswd"},
        {"Козак_Мамай-1", "Козак_Мамай-1"},
        {"a\\b/c\t", "abc"},
        {"日本語 ٣", "日本語 ٣"},
    };
    for (auto& c : cases) EXPECT_EQ(wr::sanitize_file_name(c.in), c.out) << c.in;
}

TEST(SkinFiles, ExportThroughTheSaveDialog) {
    TestApp t;
    fs::path skin = game(t) / "skins" / "a.png";
    write_text(skin, make_png(64, 64));
    fs::path dest = t.home() / "out" / "chosen.png";
    fs::create_directories(dest.parent_path());
    // The chosen file already exists, so the export has to replace its contents.
    write_text(dest, "old");
    {
        std::lock_guard<std::mutex> g(t.shell().mutex);
        t.shell().dialog_answers = {dest, std::nullopt};
    }
    EXPECT_EQ(t.ok("skin_export", {{"path", skin.string()}, {"name", "Best skin: 2!"}}), true);
    EXPECT_EQ(read_text(dest), make_png(64, 64));
    // The second queued answer is a cancelled dialog: the result is false, not an error.
    EXPECT_EQ(t.ok("skin_export", {{"path", skin.string()}, {"name", "???"}}), false);
    {
        std::lock_guard<std::mutex> g(t.shell().mutex);
        ASSERT_EQ(t.shell().dialogs_asked.size(), 2u);
        auto& req = t.shell().dialogs_asked[0];
        EXPECT_EQ(req.kind, DialogRequest::Kind::SaveFile);
        EXPECT_EQ(req.title, "Зберегти скін");
        EXPECT_EQ(req.suggested_name, "Best skin 2.png");
        ASSERT_EQ(req.filters.size(), 1u);
        EXPECT_EQ(req.filters[0].name, "PNG");
        EXPECT_EQ(t.shell().dialogs_asked[1].suggested_name, "skin.png");
    }
}

// Paths the page hands over are resolved before the inside-the-game-folder check, and only PNG bytes are served.
TEST(SkinFiles, HostilePathsAndContentAreRefused) {
    TestApp t;
    fs::path gd = game(t);
    fs::path inside = gd / "skins" / "a.png";
    write_text(inside, make_png(64, 64));
    // A real picture, so a refusal can come only from where it lies.
    fs::path secret = t.home() / "secret.png";
    write_text(secret, make_png(64, 64, 9));
    write_text(gd / "not-picture.png", "just text, not a picture at all");
    // Inside the folder and a real picture, yet refused below: the extension has to be in lower
    // case here, although import takes "Steve.PNG".
    write_text(gd / "upper.PNG", make_png(64, 64));
    fs::create_symlink(secret, gd / "link.png");
    // Covers a link in the middle of a path, where the last component is an ordinary file.
    fs::create_directory_symlink(t.home(), gd / "homelink");

    std::string hostile[] = {
        secret.string(),
        (gd / ".." / ".." / ".." / ".." / "secret.png").string(),
        (gd / "skins" / ".." / ".." / "x" / ".." / ".." / ".." / ".." / "secret.png").string(),
        (gd / "link.png").string(),
        (gd / "homelink" / "secret.png").string(),
        (gd / "upper.PNG").string(),
        "secret.png",
        "",
    };
    for (auto& p : hostile) {
        EXPECT_EQ(t.err("image_data", {{"path", p}}), "Невідомий файл") << p;
        EXPECT_EQ(t.err("skin_export", {{"path", p}, {"name", "x"}}), "Невідомий файл") << p;
    }
    {
        std::lock_guard<std::mutex> g(t.shell().mutex);
        EXPECT_TRUE(t.shell().dialogs_asked.empty()) << "no dialog for a refused path";
    }
    EXPECT_EQ(t.ok("image_data", {{"path", inside.string()}}), data_url(make_png(64, 64)));
    // A path with ".." is fine as long as it resolves to a place inside the folder.
    EXPECT_EQ(t.ok("image_data", {{"path", (gd / "skins" / ".." / "skins" / "a.png").string()}}), data_url(make_png(64, 64)));
    EXPECT_EQ(t.err("image_data", {{"path", (gd / "not-picture.png").string()}}), "Це не PNG-картинка");
    EXPECT_EQ(t.err("image_data", {{"path", (gd / "missing.png").string()}}), "No such file or directory (os error 2)");
    {
        std::lock_guard<std::mutex> g(t.shell().mutex);
        // A destination is ready in case the dialog opens, so the missing copy shows that nothing
        // is written even then.
        t.shell().dialog_answers = {t.home() / "copy.png"};
    }
    EXPECT_EQ(t.err("skin_export", {{"path", (gd / "not-picture.png").string()}, {"name", "x"}}), "Це не PNG-картинка");
    EXPECT_FALSE(fs::exists(t.home() / "copy.png"));
}
