// The instance commands through the dispatcher.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "game/instances/instance.hpp"
#include "game/state.hpp"
#include "support/harness.hpp"
#include "support/text.hpp"
#include "trash_env.hpp"

using namespace dalvo;
using namespace dalvo::test;

namespace {

fs::path game_folder(TestApp& t) { return t.data_dir() / "game"; }

// The returned id is also the name of the instance's folder under game/instances, which the tests
// use to build paths.
std::string create(TestApp& t, const std::string& name = "Pack") {
    return t.ok("instance_create", {{"name", name}, {"version", "1.20.1"}, {"loader", "vanilla"}})["id"];
}

}  // namespace

TEST(InstanceCommands, UpdateNameIconAndPictures) {
    TestApp t;
    std::string id = create(t);
    fs::path dir = game_folder(t) / "instances" / id;

    // The name is trimmed before it is stored and returned. The rejected empty name after it must
    // leave the stored one alone, which the lookup on the third line confirms.
    EXPECT_EQ(t.ok("instance_update", {{"id", id}, {"name", "  Нова  "}})["name"], "Нова");
    EXPECT_EQ(t.err("instance_update", {{"id", id}, {"name", ""}}), "Назва збірки: від 1 до 40 символів");
    EXPECT_EQ(game::find_instance(t.app(), id).name, "Нова");

    write_text(dir / "icon.webp", "w");
    auto v = t.ok("instance_update", {{"id", id}, {"useImage", true}});
    // The reply carries the full path for display, while the record keeps just the file name.
    EXPECT_EQ(v["image"], (dir / "icon.webp").string());
    EXPECT_EQ(game::find_instance(t.app(), id).image, "icon.webp");

    // Choosing a numbered icon clears the picture, and the reply then leaves out the image key
    // instead of sending null.
    v = t.ok("instance_update", {{"id", id}, {"icon", 5}});
    EXPECT_EQ(v["icon"], 5);
    EXPECT_FALSE(v.contains("image"));

    // Both: the picture stays in force.
    v = t.ok("instance_update", {{"id", id}, {"icon", 6}, {"useImage", true}});
    EXPECT_EQ(game::find_instance(t.app(), id).image, "icon.webp");
    // The picture is still set at this point, so the next call shows that asking for an image
    // whose file is gone clears the field and does not fail.
    fs::remove(dir / "icon.webp");
    v = t.ok("instance_update", {{"id", id}, {"useImage", true}});
    EXPECT_FALSE(game::find_instance(t.app(), id).image.has_value());

    EXPECT_EQ(t.err("instance_update", {{"id", "nope"}, {"name", "X"}}), "Збірку не знайдено");
    // The form of the id is checked before the lookup, so "../x" gets a different message from a
    // well-formed id that does not exist.
    EXPECT_EQ(t.err("instance_update", {{"id", "../x"}}), "Неправильна збірка");
    EXPECT_NE(t.err("instance_update", {{"id", id}, {"icon", -1}}).find("invalid args `icon`"), std::string::npos);
}

TEST(InstanceCommands, Overrides) {
    TestApp t;
    std::string id = create(t);
    auto v = t.ok("instance_overrides",
                  {{"id", id}, {"overrides", {{"width", nullptr}, {"theme", "dark"}, {"ram_gb", 6}, {"jvm_args", "-Xss2m"}}}});
    // The null width and the unknown key "theme" are both dropped, so the stored object holds just
    // the known settings that have a value.
    EXPECT_EQ(v["overrides"].dump(), R"({"jvm_args":"-Xss2m","ram_gb":6})");
    // A value that is not an object counts as no overrides, and the first pass clears what was
    // stored above. An explicit null is therefore a way to reset, while leaving the key out is an
    // argument error, as the last check shows.
    for (Json other : {Json(nullptr), Json::array(), Json(5)}) {
        v = t.ok("instance_overrides", {{"id", id}, {"overrides", other}});
        EXPECT_EQ(v["overrides"], Json::object());
    }
    EXPECT_EQ(t.err("instance_overrides", {{"id", "nope"}, {"overrides", Json::object()}}), "Збірку не знайдено");
    EXPECT_NE(t.err("instance_overrides", {{"id", id}}).find("missing required key overrides"), std::string::npos);
}

TEST(InstanceCommands, FolderCreatesAndOpens) {
    TestApp t;
    FakeOpener opener(t.home());
    std::string id = create(t);
    fs::path dir = game_folder(t) / "instances" / id;
    // "config" is not among the sub-folders the command opens, so it falls back to the instance
    // folder. The "logs" and "shaderpacks" folders do not have to exist beforehand: the command
    // creates them.
    struct Case {
        Json sub;
        fs::path expect;
    } cases[] = {{nullptr, dir}, {"config", dir}, {"logs", dir / "logs"}, {"shaderpacks", dir / "shaderpacks"}};
    std::size_t opened = 0;
    for (auto& c : cases) {
        Json args = {{"id", id}};
        if (!c.sub.is_null()) args["sub"] = c.sub;
        EXPECT_EQ(t.ok("instance_folder", args), c.expect.string());
        EXPECT_TRUE(fs::is_directory(c.expect));
        // The counter goes up before the call, so the opener is asked for the first n launches and
        // the last of them is compared. The rejected id further down does not raise it, as nothing
        // is opened.
        EXPECT_EQ(opener.calls(++opened).back(), "1:" + c.expect.string());
    }
    EXPECT_EQ(t.err("instance_folder", {{"id", "a.b"}}), "Неправильна збірка");
    // An empty id is valid here and means the folder of all instances, whereas instance_delete
    // refuses it.
    EXPECT_EQ(t.ok("instance_folder", {{"id", ""}}), (game_folder(t) / "instances").string());
    EXPECT_EQ(opener.calls(++opened).back(), "1:" + (game_folder(t) / "instances").string());
}

TEST(InstanceCommands, DeleteMovesTheFolderToTheTrash) {
    TestApp t;
    std::string keep = create(t, "Keep");
    std::string id = create(t, "Gone");
    fs::path dir = game_folder(t) / "instances" / id;
    write_text(dir / "saves" / "world" / "level.dat", "data");

    // A running game blocks the delete.
    {
        auto& r = t.app().get<game::Running>();
        // The lock lives in its own block so that the test no longer holds the mutex when the
        // delete command runs.
        std::lock_guard<std::mutex> g(r.mutex);
        r.games[id] = 4242;
    }
    EXPECT_EQ(t.err("instance_delete", {{"id", id}}), "Спершу закрий гру");
    EXPECT_TRUE(fs::exists(dir));
    {
        auto& r = t.app().get<game::Running>();
        std::lock_guard<std::mutex> g(r.mutex);
        r.games.clear();
    }

    auto o = t.call("instance_delete", {{"id", id}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_FALSE(fs::exists(dir));
    // The folder arrives under files/ with its id as the name and its contents intact, so a world
    // can be restored from the trash.
    EXPECT_TRUE(fs::exists(trash_dir() / "files" / id / "saves" / "world" / "level.dat"));
    auto list = t.ok("instances_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], keep);

    EXPECT_EQ(t.err("instance_delete", {{"id", id}}), "Збірку не знайдено");
    EXPECT_EQ(t.err("instance_delete", {{"id", ""}}), "Неправильна збірка");
    EXPECT_EQ(t.err("instance_delete", {{"id", "a/b"}}), "Неправильна збірка");

    // Without a folder only the record goes.
    fs::remove_all(game_folder(t) / "instances" / keep);
    EXPECT_TRUE(t.ok("instance_delete", {{"id", keep}}).is_null());
    EXPECT_TRUE(t.ok("instances_list").empty());
}

TEST(InstanceCommands, DeleteFailureKeepsTheRecord) {
    TestApp t;
    std::string id = create(t);
    // No writable trash: the trash folder's place is taken by a file.
    fs::path trash = trash_dir();
    fs::remove_all(trash);
    write_text(trash, "not a folder");
    // The destructor also runs when an ASSERT leaves the test early. Without it the file would
    // stay in the place of the trash folder and break later tests that delete something.
    struct Restore {
        fs::path p;
        ~Restore() { fs::remove(p); }
    } restore{trash};
    auto o = t.call("instance_delete", {{"id", id}});
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.error.rfind("Не вдалося перемістити в Кошик: ", 0), 0u) << o.error;
    EXPECT_GT(o.error.size(), std::string("Не вдалося перемістити в Кошик: ").size());
    // Record and folder must both survive, which requires the move to the trash to succeed before
    // the record is removed.
    EXPECT_EQ(t.ok("instances_list").size(), 1u);
    EXPECT_TRUE(fs::exists(game_folder(t) / "instances" / id));
}

TEST(InstanceCommands, Screenshots) {
    TestApp t;
    EXPECT_FALSE(t.err("screenshots").empty());  // no "instances" folder yet
    // Starting an hour back gives the 30 pictures distinct times one second apart, all in the
    // past. The .jpg and the loose .png written later are newer than these, so they would head the
    // list if they were wrongly accepted.
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 30; ++i) {
        fs::path p = game_folder(t) / "instances" / ("i" + std::to_string(i % 3)) / "screenshots" /
                     ("shot" + std::to_string(i) + (i == 29 ? ".PNG" : ".png"));
        write_text(p, "png");
        fs::last_write_time(p, base + std::chrono::seconds(i));
    }
    fs::path jpg = game_folder(t) / "instances" / "i0" / "screenshots" / "late.jpg";
    write_text(jpg, "jpg");
    write_text(game_folder(t) / "instances" / "loose.png", "not in screenshots");
    auto shots = t.ok("screenshots");
    // The list is cut to the 24 newest across the three instances, newest first: shot29 down to
    // shot6, since 29 - 23 = 6. The upper-case .PNG in first place shows that the extension check
    // ignores case.
    ASSERT_EQ(shots.size(), 24u);
    EXPECT_EQ(fs::path(shots[0].get<std::string>()).filename(), "shot29.PNG");
    EXPECT_EQ(fs::path(shots[23].get<std::string>()).filename(), "shot6.png");
    EXPECT_TRUE(fs::path(shots[0].get<std::string>()).is_absolute());
}
