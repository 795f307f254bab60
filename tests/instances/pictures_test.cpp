// Instance pictures and banners through the dispatcher, with the file dialog answered from the queue.
#include <gtest/gtest.h>

#include "game/instances/instance.hpp"
#include "support/harness.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

// Drives the instance picture and banner commands the way the interface would and checks three
// things after each: the reply, the files in the instance folder and the stored record. Every test
// starts its own TestApp and creates an instance. Tests of the pick commands queue a dialog answer
// first, then issue the command that consumes it, so answers and picks have to stay in step.
// Replies carry full paths, while the record keeps bare file names, which is why both are
// compared.
fs::path inst_dir(TestApp& t, const std::string& id) { return t.data_dir() / "game" / "instances" / id; }

std::string make_instance(TestApp& t) {
    return t.ok("instance_create", {{"name", "Pics"}, {"version", "1.20.1"}, {"loader", "vanilla"}})["id"];
}

// An empty optional stands for a cancelled dialog. The queue is shared with the shell, so the push
// happens under the shell's mutex.
void answer(TestApp& t, std::optional<fs::path> p) {
    std::lock_guard<std::mutex> g(t.shell().mutex);
    t.shell().dialog_answers.push_back(std::move(p));
}

fs::path make_file(TestApp& t, const std::string& name, std::size_t size) {
    fs::path p = t.home() / "pics" / name;
    write_text(p, std::string(size, 'p'));
    return p;
}

// Directory order is unspecified and a missing folder throws, so callers make sure the folder
// exists and check the size before using an index.
std::vector<std::string> entries_with(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

TEST(InstancePictures, BannerValues) {
    TestApp t;
    std::string id = make_instance(t);
    // Accepted text comes back exactly as sent: "pal:+5" and "pal:0063" count as 5 and 63 but are
    // not rewritten.
    for (std::string ok : {"pal:0", "pal:63", "pal:+5", "pal:0063", "grad:#1a2b3c,#FFAA00"})
        EXPECT_EQ(t.ok("instance_banner", {{"id", id}, {"banner", ok}})["banner"], ok);
    // The palette number stops at 63, and a gradient needs two six-digit colours, each with its
    // own "#", joined by a comma with nothing after them.
    for (std::string bad : {"pal:64", "pal:256", "pal:-1", "pal:", "pal:+", "pal:1a", "grad:#1a2b3,#FFAA00",
                            "grad:1a2b3c,#FFAA00", "grad:#1a2b3c;#FFAA00", "grad:#1a2b3c,#FFAA00 ", "img:x.png", "", "pa"})
        EXPECT_EQ(t.err("instance_banner", {{"id", id}, {"banner", bad}}), "Неправильний банер") << bad;
    // The last accepted value is still there, so none of the refused ones touched the record.
    EXPECT_EQ(game::find_instance(t.app(), id).banner, "grad:#1a2b3c,#FFAA00");

    t.ok("instance_banner", {{"id", id}, {"banner", "pal:7"}});
    auto before = read_text(t.data_dir() / "game" / "instances.json");
    // A bare "img" leaves a palette banner alone: the reply repeats "pal:7" and the file on disk
    // stays the same byte for byte.
    EXPECT_EQ(t.ok("instance_banner", {{"id", id}, {"banner", "img"}})["banner"], "pal:7");
    EXPECT_EQ(read_text(t.data_dir() / "game" / "instances.json"), before);

    EXPECT_FALSE(t.ok("instance_banner", {{"id", id}, {"banner", nullptr}}).contains("banner"));
    EXPECT_FALSE(game::find_instance(t.app(), id).banner.has_value());
    EXPECT_EQ(t.err("instance_banner", {{"id", "nope"}, {"banner", "pal:1"}}), "Збірку не знайдено");
    // A malformed id gets a different message from a well-formed id that has no record.
    EXPECT_EQ(t.err("instance_banner", {{"id", "../x"}, {"banner", "pal:1"}}), "Неправильна збірка");
}

TEST(InstancePictures, StockPictureLookup) {
    TestApp t;
    std::string id = make_instance(t);
    EXPECT_TRUE(t.ok("instance_picture", {{"id", id}}).is_null());
    write_text(inst_dir(t, id) / "icon.jpg", "j");
    EXPECT_EQ(t.ok("instance_picture", {{"id", id}}), (inst_dir(t, id) / "icon.jpg").string());
    // With both files present the PNG wins over the JPG.
    write_text(inst_dir(t, id) / "icon.png", "p");
    EXPECT_EQ(t.ok("instance_picture", {{"id", id}}), (inst_dir(t, id) / "icon.png").string());
    // The lookups answer a malformed id with null, where the changing commands report an error.
    EXPECT_TRUE(t.ok("instance_picture", {{"id", "../.."}}).is_null());
    EXPECT_TRUE(t.ok("instance_custom_icon", {{"id", "a/b"}}).is_null());
}

TEST(InstancePictures, IconPickKeepsOneOwnIcon) {
    TestApp t;
    std::string id = make_instance(t);
    EXPECT_EQ(t.err("instance_icon_use", {{"id", id}}), "Своєї іконки немає");
    EXPECT_TRUE(t.ok("instance_custom_icon", {{"id", id}}).is_null());

    // Cancelled dialog: null, nothing changes.
    answer(t, std::nullopt);
    EXPECT_TRUE(t.ok("instance_icon_pick", {{"id", id}}).is_null());
    {
        // The lock lives in its own block because answer() takes the same non-recursive mutex
        // further down.
        std::lock_guard<std::mutex> g(t.shell().mutex);
        ASSERT_EQ(t.shell().dialogs_asked.size(), 1u);
        EXPECT_EQ(t.shell().dialogs_asked[0].title, "Своя іконка збірки");
        ASSERT_EQ(t.shell().dialogs_asked[0].filters.size(), 1u);
        EXPECT_EQ(t.shell().dialogs_asked[0].filters[0].name, "Картинки");
    }

    // An old own icon stays until a pick succeeds.
    write_text(inst_dir(t, id) / "custom-icon-1.gif", "old");
    answer(t, make_file(t, "a.PNG", 100));
    auto v = t.ok("instance_icon_pick", {{"id", id}});
    auto own = entries_with(inst_dir(t, id), "custom-icon-");
    ASSERT_EQ(own.size(), 1u);
    // The source was "a.PNG", so the copy's extension is lowercased.
    EXPECT_EQ(own[0].substr(own[0].size() - 4), ".png");
    EXPECT_EQ(v["image"], (inst_dir(t, id) / own[0]).string());
    EXPECT_EQ(t.ok("instance_custom_icon", {{"id", id}}), (inst_dir(t, id) / own[0]).string());

    // Picking the own icon file itself again keeps the picture.
    answer(t, inst_dir(t, id) / own[0]);
    t.ok("instance_icon_pick", {{"id", id}});
    own = entries_with(inst_dir(t, id), "custom-icon-");
    ASSERT_EQ(own.size(), 1u);
    // The source here is also the old icon that a successful pick removes, so its 100 bytes must
    // be copied before the old file goes.
    EXPECT_EQ(read_text(inst_dir(t, id) / own[0]), std::string(100, 'p'));

    // instance_icon_use after the image was replaced by an icon number.
    t.ok("instance_update", {{"id", id}, {"icon", 2}});
    // Choosing an icon number leaves the own icon file on disk, which lets this command bring it
    // back without a dialog.
    EXPECT_EQ(t.ok("instance_icon_use", {{"id", id}})["image"], (inst_dir(t, id) / own[0]).string());

    answer(t, make_file(t, "notes.txt", 10));
    EXPECT_EQ(t.err("instance_icon_pick", {{"id", id}}), "Потрібна картинка: PNG, JPG, WebP або GIF");
    // The limit is inclusive: 8388609 bytes are refused here, and 8388608 bytes pass below.
    answer(t, make_file(t, "big.png", 8 * 1024 * 1024 + 1));
    EXPECT_EQ(t.err("instance_icon_pick", {{"id", id}}), "Картинка завелика — до 8 МБ");
    answer(t, make_file(t, "edge.png", 8 * 1024 * 1024));
    t.ok("instance_icon_pick", {{"id", id}});

    // No answer is queued for these two calls; the errors are about the id.
    EXPECT_EQ(t.err("instance_icon_pick", {{"id", "missing"}}), "Збірку не знайдено");
    EXPECT_EQ(t.err("instance_icon_pick", {{"id", "a.b"}}), "Неправильна збірка");
}

TEST(InstancePictures, BannerPick) {
    TestApp t;
    std::string id = make_instance(t);
    answer(t, make_file(t, "wide.JPG", 50));
    auto v = t.ok("instance_banner_pick", {{"id", id}});
    auto files = entries_with(inst_dir(t, id), "banner-");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".jpg");
    EXPECT_EQ(v["banner"], "img:" + (inst_dir(t, id) / files[0]).string());
    // The record holds only the file name after "img:", and the reply above expands it to a full
    // path.
    EXPECT_EQ(game::find_instance(t.app(), id).banner, "img:" + files[0]);

    // 13000000 bytes exceed 12 MB, and the same file sent to the icon command is measured against
    // its own 8 MB limit.
    answer(t, make_file(t, "huge.png", 13 * 1000 * 1000));
    EXPECT_EQ(t.err("instance_banner_pick", {{"id", id}}), "Картинка завелика — до 12 МБ");
    answer(t, make_file(t, "huge.png", 13 * 1000 * 1000));
    EXPECT_EQ(t.err("instance_icon_pick", {{"id", id}}), "Картинка завелика — до 8 МБ");

    // A folder without a record: the picture is copied, the record is missing.
    answer(t, make_file(t, "x.gif", 5));
    // The id is well formed, so the missing record is only reported after the copy, and the copied
    // file stays behind.
    EXPECT_EQ(t.err("instance_banner_pick", {{"id", "orphan"}}), "Збірку не знайдено");
    EXPECT_EQ(entries_with(inst_dir(t, "orphan"), "banner-").size(), 1u);
}
