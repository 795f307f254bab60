/* The start-up bench's reference: the smallest GTK 3 + WebKitGTK 4.1 program, one window with one web
   view, the web engine set up as the launcher sets it up (no DMA-BUF renderer and no OpenGL in GTK
   without a render node; no accessibility bus when NO_AT_BRIDGE=1; the page's console on standard
   output). It loads one page and writes, as the launcher's page does, the wall-clock time of its first
   paint ("reference first paint at <ms>").

     bench_reference blank     an empty page
     bench_reference plain     a plain HTML/CSS page of about 680 elements (a list of cards and a side
                               bar, one small style sheet, no script but the paint note)
     bench_reference landscape LOOK_JS
                               the plain page with home's hero card above the cards: a 240 x 100 canvas
                               scaled up, redrawn on every animation frame by the pixel landscape of the
                               launcher's page, taken from LOOK_JS (ui/src/pages/look.js) at run time

   Built by bench/startup/run.sh; never part of the launcher. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char* kNote =
    "<script>requestAnimationFrame(function(){setTimeout(function(){console.info('reference first paint at '"
    "+Math.round(performance.timeOrigin+performance.now())+' ('+Math.round(performance.now())+' ms after navigation start)')},0)})"
    "</script>";

static const char* kStyle =
    "<style>body{margin:0;font:14px sans-serif;background:#0d1117;color:#e6edf3;display:grid;"
    "grid-template-columns:78px 1fr;height:100vh}nav{background:#161b22;display:flex;flex-direction:column;gap:8px;padding:8px}"
    "nav a{display:block;width:62px;height:48px;border-radius:12px;background:#21262d}main{overflow:auto;padding:24px}"
    ".grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:12px}"
    ".card{background:#161b22;border:1px solid #30363d;border-radius:14px;padding:12px}"
    ".card h3{margin:0 0 6px;font-size:15px}.card p{margin:0;color:#8b949e}.card span{display:inline-block;"
    "margin:6px 4px 0 0;padding:2px 8px;border-radius:999px;background:#21262d;font-size:12px}</style>";

/* The hero card's box, as home lays it out: the canvas fills it, scaled up without smoothing. */
static const char* kHeroStyle =
    "<style>.hero{position:relative;min-height:250px;margin:0 0 18px;border-radius:18px;overflow:hidden}"
    ".hero canvas{position:absolute;inset:0;width:100%;height:100%;image-rendering:pixelated}</style>";
static const char* kHeroLoop =
    "const cv=document.getElementById('heroCv'),ctx=cv.getContext('2d');"
    "const tick=t=>{drawLandscape(ctx,cv.width,cv.height,t);requestAnimationFrame(tick)};requestAnimationFrame(tick);";

/* The landscape's code as the launcher's page has it: from its palette to the hero card's own code,
   module exports made plain declarations. NULL when the file has no such part. */
static GString* landscape_code(const char* look_js) {
    gchar* text = NULL;
    if (!look_js || !g_file_get_contents(look_js, &text, NULL, NULL)) return NULL;
    const char* from = strstr(text, "const NIGHT = {");
    const char* to = from ? strstr(from, "function heroCard") : NULL;
    if (!from || !to || !strstr(from, "function drawLandscape")) {
        g_free(text);
        return NULL;
    }
    GString* code = g_string_new_len(from, to - from);
    g_free(text);
    g_string_replace(code, "\nexport ", "\n", 0);
    return code;
}

static GString* page(const char* kind, const GString* landscape) {
    GString* s = g_string_new("<!doctype html><html lang=\"uk\"><head><meta charset=\"utf-8\"><title>reference</title>");
    if (strcmp(kind, "plain") == 0 || landscape) {
        g_string_append(s, kStyle);
        if (landscape) g_string_append(s, kHeroStyle);
        g_string_append(s, "</head><body><nav>");
        for (int i = 0; i < 8; ++i) g_string_append(s, "<a href=\"#\"></a>");
        g_string_append(s, "</nav><main><h1>Головна</h1>");
        if (landscape) g_string_append(s, "<div class=\"hero\"><canvas id=\"heroCv\" width=\"240\" height=\"100\"></canvas></div>");
        g_string_append(s, "<div class=\"grid\">");
        /* 8 + 3 + 1 + 1 + 100 cards of 6 elements + 3 more ≈ 680 elements with html, head and body */
        for (int i = 0; i < 110; ++i)
            g_string_append_printf(s, "<div class=\"card\"><h3>Збірка %d</h3><p>Fabric 1.20.1 • грав учора</p>"
                                      "<span>модів %d</span><span>світів %d</span><span>%d год</span></div>",
                                   i + 1, 10 + i, i % 4, i % 9);
        g_string_append(s, "</div></main>");
        if (landscape) {
            g_string_append(s, "<script>");
            g_string_append_len(s, landscape->str, (gssize)landscape->len);
            g_string_append(s, kHeroLoop);
            g_string_append(s, "</script>");
        }
    } else {
        g_string_append(s, "</head><body>");
    }
    g_string_append(s, kNote);
    g_string_append(s, "</body></html>");
    return s;
}

int main(int argc, char** argv) {
    const char* kind = argc > 1 ? argv[1] : "blank";
    GString* landscape = NULL;
    if (strcmp(kind, "landscape") == 0) {
        landscape = landscape_code(argc > 2 ? argv[2] : NULL);
        if (!landscape) {
            fprintf(stderr, "bench_reference landscape: no pixel landscape in %s\n", argc > 2 ? argv[2] : "(no file given)");
            return 2;
        }
    }
    if (!getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) {
        /* the launcher's own choice on a machine without a usable render node */
        gboolean usable = FALSE;
        GDir* d = g_dir_open("/dev/dri", 0, NULL);
        const char* n;
        while (d && (n = g_dir_read_name(d)))
            if (g_str_has_prefix(n, "renderD")) {
                char* p = g_build_filename("/dev/dri", n, NULL);
                if (access(p, R_OK | W_OK) == 0) usable = TRUE;
                g_free(p);
            }
        if (d) g_dir_close(d);
        if (!usable) {
            setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
            setenv("GDK_GL", "disable", 0);
        }
    }
    const char* nab = getenv("NO_AT_BRIDGE");
    if (nab && strcmp(nab, "1") == 0) setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 0);

    gtk_init(&argc, &argv);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(win);
    GString* html = page(kind, landscape);
    if (landscape) g_string_free(landscape, TRUE);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html->str, "http://127.0.0.1/");
    g_string_free(html, TRUE);
    gtk_main();
    return 0;
}
