/* The window benchmarks' floor: an empty GTK window holding one WebKitWebView
 * with WebKitGTK's defaults (default context, default settings) that loads
 * "about:blank". Prints "omra.test.phase: pageLoaded MICROSECONDS" (wall clock,
 * as the shell's test build prints its phases) when the load finishes, stays
 * up for the given number of seconds after that, then exits.
 *   empty_webview_window [SECONDS]   (default 0: exit at the load's end) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static gboolean quit_main(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("omra.test.phase: pageLoaded %" G_GINT64_FORMAT "\n", g_get_real_time());
  fflush(stdout);
  g_timeout_add(GPOINTER_TO_UINT(data), quit_main, NULL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const double seconds = argc > 1 ? atof(argv[1]) : 0.0;
  const guint stay_ms = seconds > 0 ? (guint)(seconds * 1000.0) : 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 560);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GUINT_TO_POINTER(stay_ms));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  gtk_main();
  return 0;
}
