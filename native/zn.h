#pragma once
/* The platform layer's flat interface. Every entry has C linkage; nothing else
 * of the layer is visible outside it. Strings are NUL-terminated UTF-8; bytes
 * and strings handed to a callback are valid only during that call. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*zn_segment_cb)(void* user, bool is_init, const uint8_t* bytes, long len,
                              double duration, double start);
typedef void (*zn_stop_cb)(void* user, int32_t code, const char* message);
typedef void (*zn_source_cb)(void* user, const char* key, const char* name, int32_t width,
                             int32_t height, bool main);
typedef zn_source_cb zn_display_cb;
typedef void (*zn_window_cb)(void* user, uint32_t window_id, const char* app, const char* title,
                             int32_t width, int32_t height);
typedef void (*zn_app_cb)(void* user, const char* bundle_id, const char* name);
typedef void (*zn_input_cb)(void* user, int32_t kind, double t, double x, double y, int32_t a,
                            int32_t b, const char* label, const char* app);
typedef void (*zn_away_cb)(int32_t reason, bool away);
typedef void (*zn_review_cb)(void);

/* Screen capture: 0 capturing; 1 no display found; 2 permission refused; 3 any
 * other failure (including no start within 20 s); 4 a capture already runs;
 * 6 the chosen display or window is not available. */
int32_t zn_capture_start(zn_segment_cb on_segment, zn_stop_cb on_stop, zn_source_cb on_source,
                         void* user, const char* target, char* err, long err_len);
void zn_capture_stop(void);
void zn_set_excluded_apps(const char* bundle_ids);

/* Listings. */
int32_t zn_list_displays(zn_display_cb cb, void* user);
int32_t zn_list_windows(zn_window_cb cb, void* user);
void zn_list_running_apps(zn_app_cb cb, void* user);
/* The application a .desktop file launches, named as zn_list_running_apps names
 * it: 0 after calling cb once with its id and name; 1 when the file is no
 * application entry (unreadable, another type, or Hidden=true). */
int32_t zn_read_app_file(const char* path, zn_app_cb cb, void* user);

/* Input tap. */
int32_t zn_input_access(void);
int32_t zn_input_request_access(void);
int32_t zn_input_start(int32_t level, zn_input_cb cb, void* user);
void zn_input_stop(void);
void zn_input_set_excluded(const char* bundle_ids);
double zn_host_seconds(void);

/* Microphone and voice-over. */
int32_t zn_mic_status(void);
int32_t zn_mic_request(void);
int32_t zn_voice_start(const char* path, char* err, long err_len);
float zn_voice_level(void);
double zn_voice_stop(void);
void zn_voice_cancel(void);
int32_t zn_voice_mux(const char* video, const char* audio, const char* out, double insert_at,
                     double skip, double keep, char* err, long err_len);

/* Away detection, tray visibility, notifications, system report. */
void zn_watch_away(zn_away_cb cb);
int32_t zn_status_item_hidden(void);
void zn_notify_setup(zn_review_cb cb);
int32_t zn_notify(const char* title, const char* body, const char* path);
char* zn_system_info_json(void);
void zn_free_string(char* s);

#ifdef __cplusplus
}
#endif
