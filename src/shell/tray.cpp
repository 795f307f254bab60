// The tray icon and its menu ("open", then "quit"). The indicator API reports no left click of its
// own: hosts open the menu on any click, so "open" stands first, and a middle click (the secondary
// activation) opens the window directly.
#include <glib/gstdio.h>

#include "shell/shell.hpp"

namespace dalvo::shell {

namespace {

// The indicator takes its icon by name from a folder: the built-in icon is written to the user's
// runtime folder.
std::string install_tray_icon(const Shell& s, std::string& theme_dir) {
    if (s.context.icon_png.empty()) return "";
    const char* rt = g_get_user_runtime_dir();
    std::string dir = std::string(rt && *rt ? rt : "/tmp") + "/" + s.context.identifier + "-icons";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return "";
    std::string name = s.context.package_name;
    std::string file = dir + "/" + name + ".png";
    if (!g_file_set_contents(file.c_str(), s.context.icon_png.data(), static_cast<gssize>(s.context.icon_png.size()),
                             nullptr))
        return "";
    theme_dir = dir;
    return name;
}

}  // namespace

bool create_tray(Shell& s, std::string& error) {
    GtkWidget* menu = gtk_menu_new();
    s.tray_open = gtk_menu_item_new_with_label("Відкрити Dalvo Launcher");
    s.tray_quit = gtk_menu_item_new_with_label("Вийти");
    if (!menu || !s.tray_open || !s.tray_quit) {
        error = "cannot create the tray menu";
        return false;
    }
    g_signal_connect(s.tray_open, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { show_main_window(); }), nullptr);
    g_signal_connect(s.tray_quit, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { quit(0); }), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), s.tray_open);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), s.tray_quit);
    gtk_widget_show_all(menu);

    std::string theme_dir;
    std::string icon = install_tray_icon(s, theme_dir);
    s.indicator = theme_dir.empty()
                      ? app_indicator_new(s.context.identifier.c_str(), icon.c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                      : app_indicator_new_with_path(s.context.identifier.c_str(), icon.c_str(),
                                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_dir.c_str());
    if (!s.indicator) {
        error = "cannot create the tray icon";
        return false;
    }
    app_indicator_set_title(s.indicator, "Dalvo Launcher");  // the hosts show the title as the tooltip
    app_indicator_set_menu(s.indicator, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(s.indicator, s.tray_open);
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

void relabel_tray(const std::string& open_label, const std::string& quit_label) {
    Shell& s = shell();
    if (s.tray_open) gtk_menu_item_set_label(GTK_MENU_ITEM(s.tray_open), open_label.c_str());
    if (s.tray_quit) gtk_menu_item_set_label(GTK_MENU_ITEM(s.tray_quit), quit_label.c_str());
}

}  // namespace dalvo::shell
