// User-facing problems and notices of the host: standard error, then a message box.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Run modes set by start-up. Headless or hidden runs never show a message box or a file picker.
extern int g_headless;
extern int g_hidden_window;

typedef enum HostMessageKind {
    HOST_MESSAGE_INFO = 0,
    HOST_MESSAGE_WARNING = 1,
    HOST_MESSAGE_ERROR = 2,
} HostMessageKind;

// Writes "title: text\n" to standard error, then shows a modal box without a parent window unless
// the run is headless or hidden.
void host_report(HostMessageKind kind, const char* title, const char* text);

#ifdef __cplusplus
}
#endif
