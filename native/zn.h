#pragma once
/* The platform layer's flat interface. Every entry has C linkage; nothing else
 * of the layer is visible outside it. Strings are NUL-terminated UTF-8; bytes
 * and strings handed to a callback are valid only during that call. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of zn_capture_start and codes of the stop callback. */
enum {
    ZN_CAPTURE_RUNNING = 0,
    ZN_CAPTURE_NO_DISPLAY = 1,
    ZN_CAPTURE_PERMISSION_REFUSED = 2,
    ZN_CAPTURE_FAILED = 3, /* any other failure, including no start within 20 s */
    ZN_CAPTURE_ALREADY_RUNNING = 4,
    ZN_CAPTURE_NOT_AVAILABLE = 6 /* the chosen display or window */
};

/* Results of zn_list_displays and zn_list_windows. */
enum {
    ZN_LIST_OK = 0,
    ZN_LIST_PERMISSION_REFUSED = 2,
    ZN_LIST_FAILED = 3 /* any other failure, or no answer within 10 s */
};

/* Results of zn_input_access and zn_input_request_access. */
enum { ZN_INPUT_DENIED = 0, ZN_INPUT_ALLOWED = 1 };

/* Results of zn_input_start. */
enum {
    ZN_INPUT_STARTED = 0, /* running, or stopped for a level below 1 */
    ZN_INPUT_NOT_ALLOWED = 1,
    ZN_INPUT_TAP_FAILED = 2
};

/* Kinds of the input callback's records. */
enum {
    ZN_INPUT_CLICK = 0,       /* a: button (0 left, 1 right, 2 other), b: click count */
    ZN_INPUT_SHORTCUT = 1,    /* a key pressed with Ctrl or Super held */
    ZN_INPUT_SPECIAL_KEY = 2, /* a special key pressed without Ctrl or Super */
    ZN_INPUT_TEXT = 3         /* the text of one key press */
};

/* Results of zn_mic_status; zn_mic_request answers ZN_MIC_ALLOWED or 0. */
enum { ZN_MIC_NOT_ASKED = 0, ZN_MIC_ALLOWED = 1, ZN_MIC_DENIED = 2 };

/* Results of zn_voice_start. */
enum {
    ZN_VOICE_RECORDING = 0,
    ZN_VOICE_NOT_ALLOWED = 1,
    ZN_VOICE_FAILED = 2, /* no path, or the recorder could not be made or started */
    ZN_VOICE_ALREADY_RECORDING = 3
};

/* Results of zn_voice_mux. */
enum { ZN_MUX_WRITTEN = 0, ZN_MUX_FAILED = 1 };

/* Reasons of the away callback. */
enum { ZN_AWAY_LOCKED = 1, ZN_AWAY_ASLEEP = 2, ZN_AWAY_DISPLAY_OFF = 3, ZN_AWAY_SCREEN_SAVER = 4 };

/* Results of zn_status_item_hidden. */
enum { ZN_TRAY_NO_ITEM = -1, ZN_TRAY_VISIBLE = 0, ZN_TRAY_HIDDEN = 1 };

/* Results of zn_notify. */
enum {
    ZN_NOTIFY_POSTED = 0,
    ZN_NOTIFY_NOT_INSTALLED = 1, /* not run as an installed program */
    ZN_NOTIFY_NOT_ALLOWED = 2,
    ZN_NOTIFY_FAILED = 3 /* failed, or no answer within 120 s */
};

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

/* Screen capture; zn_capture_start answers a ZN_CAPTURE_ code. */
int32_t zn_capture_start(zn_segment_cb on_segment, zn_stop_cb on_stop, zn_source_cb on_source,
                         void* user, const char* target, char* err, long err_len);
void zn_capture_stop(void);
void zn_set_excluded_apps(const char* bundle_ids);

/* Listings. */
int32_t zn_list_displays(zn_display_cb cb, void* user);
int32_t zn_list_windows(zn_window_cb cb, void* user);
void zn_list_running_apps(zn_app_cb cb, void* user);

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
