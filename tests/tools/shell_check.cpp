// The desktop shell with a small check page in place of the interface, for the shell's smoke test:
// the page exercises the host bridge and reports what it saw through the settings store.
#include <future>

#include "shell/shell.hpp"

namespace dalvo::testpage {
const assets::AssetSet& page();
}

namespace {

using namespace dalvo;

std::string g_answer;  // the file name the stand-in user types into the next dialog
Json g_seen = Json::object();

// Plays the user of the next file dialog: notes its title and filters, types the answer, accepts.
gboolean answer_dialog(gpointer) {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    g_list_free(tops);
    if (!found) return G_SOURCE_CONTINUE;
    g_seen["title"] = gtk_window_get_title(GTK_WINDOW(found)) ? gtk_window_get_title(GTK_WINDOW(found)) : "";
    Json filters = Json::array();
    GSList* fl = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(found));
    for (GSList* l = fl; l; l = l->next) filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
    g_slist_free(fl);
    g_seen["filters"] = filters;
    std::string dir = fs::path(g_answer).parent_path().string();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(found), dir.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(found), fs::path(g_answer).filename().c_str());
    // The chooser checks the typed name before it answers: press "Save" until the dialog goes away.
    g_timeout_add(300, [](gpointer d) -> gboolean {
        GtkWidget* dlg = GTK_WIDGET(d);
        if (!gtk_widget_get_visible(dlg)) {
            g_object_unref(dlg);
            return G_SOURCE_REMOVE;
        }
        if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT))
            gtk_button_clicked(GTK_BUTTON(b));
        return G_SOURCE_CONTINUE;
    }, g_object_ref(found));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    shell::RunOptions o;
    o.assets = &testpage::page();
    o.extra_commands = [](CommandTable& t) {
        // Emits "test-event" {n} count times from the task thread, for checking delivery order.
        t.add({"test_emit", Mode::Async, {arg("count", Kind::U32)}, [](Call& c) {
                   std::uint32_t n = c.args.u32("count");
                   for (std::uint32_t i = 0; i < n; ++i) {
                       Json p = Json::object();
                       p["n"] = i;
                       c.app.emit("test-event", p);
                   }
                   return Json(n);
               }});
        // A save dialog asked from a task, answered by the stand-in user on the main loop.
        t.add({"test_dialog", Mode::Async, {arg("answer")}, [](Call& c) {
                   std::string answer = c.args.text("answer");
                   shell::on_main([answer] {
                       g_answer = answer;
                       g_timeout_add(100, answer_dialog, nullptr);
                   });
                   DialogRequest req;
                   req.kind = DialogRequest::Kind::SaveFile;
                   req.title = "Обери javaw.exe";
                   req.filters = {{"Java", {"*.exe"}}, {"Archives", {"*.zip", "*.mrpack"}}};
                   req.suggested_name = "x.zip";
                   auto path = c.app.shell().dialog(req);
                   Json out = Json::object();
                   out["path"] = path ? Json(path->string()) : Json(nullptr);
                   std::promise<Json> seen;
                   shell::on_main([&seen] { seen.set_value(g_seen); });
                   out["seen"] = seen.get_future().get();
                   return out;
               }});
    };
    return shell::run(argc, argv, o);
}
