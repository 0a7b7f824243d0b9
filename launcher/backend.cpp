// The launcher's screen loop over Dear ImGui: start (context, backends, pictures, script), one frame
// after another until the model holds an action or the window closes, and the end of the run.
#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "input/runtime_ui.h"
#include "launcher/chat_panel.h"
#include "launcher/emoji.h"
#include "launcher/emoji_sprites.h"
#include "launcher/imgui_compat.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_ui.h"
#include "launcher/mod_prepare.h"
#include "launcher/moderation.h"

// Set for the length of launcher_backend_run and null again after it; drawing code that reads it
// has to cope with null.
const LauncherTheme* g_th = nullptr;

LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak;
LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
// The size matches the limit of 8 passed to launcher_input_poll. Entries and count keep their last
// polled values while a mod commit runs and after the input is shut down.
LauncherPadEntry g_pads[8];
int g_pad_count = 0;

namespace {

// Gamepad navigation stays off until a pad button is pressed outside a capture and a commit, so a
// pad that is merely connected does not steer the interface.
bool s_pad_nav_armed = false;

// Takes over the heap string from asset and frees it, so callers deal only in std::string; a null
// result becomes an empty path.
std::string asset_text(const char* path)
{
    char* p = asset(path);
    std::string s = p ? p : "";
    std::free(p);
    return s;
}

void load(LauncherTexture& t, const std::string& relative) { launcher_texture_load(&t, asset_text(relative.c_str()).c_str()); }

std::string img(const char* name) { return std::string("assets/img/") + name; }

// A 32-bit TGA keeps its alpha; anything else (24-bit, short or missing) loses its first pixel's
// colour to transparency.
void load_pad_picture(LauncherTexture& t, const std::string& path)
{
    const std::string full = asset_text(path.c_str());
    // Byte 16 of a TGA header is the number of bits per pixel. The byte count is checked as well,
    // so a file cut short inside the header does not pass as 32-bit.
    unsigned char header[18] = {};
    size_t got = 0;
    if (FILE* f = std::fopen(full.c_str(), "rb")) {
        got = std::fread(header, 1, sizeof header, f);
        std::fclose(f);
    }
    if (got == sizeof header && header[16] == 32)
        launcher_texture_load(&t, full.c_str());
    else
        launcher_texture_load_colorkey(&t, full.c_str(), 24);
}

void load_pictures(const LauncherModel* m)
{
    const LauncherSystemProfile* prof = m->profile;
    load(g_boxart, m->boxart_path && m->boxart_path[0] ? std::string(m->boxart_path) : img("boxart.tga"));
    load_pad_picture(g_pad, img(prof && prof->pad_image ? prof->pad_image : "pad.tga"));
    if (prof && prof->pad_image_analog)
        load(g_pad_analog, img(prof->pad_image_analog));
    if (prof && prof->pad_image_digital)
        load(g_pad_digital, img(prof->pad_image_digital));
    // Null and empty differ here: a null brand_image, or no profile, loads the default mark, while
    // an empty string means no brand picture at all.
    if (!(prof && prof->brand_image && !prof->brand_image[0]))
        load(g_brand, img(prof && prof->brand_image ? prof->brand_image : "brand_mark.tga"));
    if (prof && prof->wordmark_image && prof->wordmark_image[0])
        load(g_wordmark, img(prof->wordmark_image));
    // The cartridge and tpak pictures are loaded only for a model with pak ports; otherwise these
    // textures keep their initial state.
    if (launcher_model_pak_ports(m) > 0) {
        static const char* const kCarts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                              "cart_green.tga"};
        for (int i = 0; i < 5; ++i)
            load(g_cart[i], img(kCarts[i]));
        load(g_tpak, img("tpak_empty.tga"));
    }
    load(g_verdict_ok, img("verdict_ok.tga"));
    load(g_verdict_warn, img("verdict_warn.tga"));
    load(g_verdict_bad, img("verdict_bad.tga"));
    load(g_verdict_none, img("verdict_none.tga"));
    load(g_memcard, img("memcard.tga"));
}

// Goes through the whole set of picture globals, including those load_pictures skipped. It belongs
// before the end of the GL context the textures were made in.
void free_pictures()
{
    for (LauncherTexture* t : {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_wordmark, &g_tpak,
                               &g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard})
        launcher_texture_free(t);
    for (LauncherTexture& t : g_cart)
        launcher_texture_free(&t);
}

// Turns window coordinates into the interface's logical units by dividing and truncating: at scale
// 2, an x of 301 becomes 150. Event types not listed pass unchanged.
void scale_event(SDL_Event& e, float s)
{
    if (s == 1.0f)
        return;
    switch (e.type) {
    case SDL_MOUSEMOTION:
        e.motion.x = int(float(e.motion.x) / s);
        e.motion.y = int(float(e.motion.y) / s);
        e.motion.xrel = int(float(e.motion.xrel) / s);
        e.motion.yrel = int(float(e.motion.yrel) / s);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        e.button.x = int(float(e.button.x) / s);
        e.button.y = int(float(e.button.y) / s);
        break;
    case SDL_MOUSEWHEEL:
        e.wheel.mouseX = int(float(e.wheel.mouseX) / s);
        e.wheel.mouseY = int(float(e.wheel.mouseY) / s);
        break;
    default:
        break;
    }
}

bool commit_active(const LauncherModPreparation& prep) { return prep.active; }

// The packaged ImGui holds 16-bit characters and drops the private ones the sprites use, so typed
// text holding an emoji goes to the chat field itself (in display form); text pasted into a field
// arrives in display form, and text copied out of one goes back to the plain bytes.
void emoji_text_input(SDL_Event& e)
{
    if (e.type != SDL_TEXTINPUT)
        return;
    // One byte longer than SDL's buffer, so the copy is terminated even if the event fills its
    // text completely.
    char typed[sizeof e.text.text + 1];
    std::memcpy(typed, e.text.text, sizeof e.text.text);
    typed[sizeof e.text.text] = '\0';
    size_t off = 0, len = 0;
    if (!recomp_emoji_scan(typed, std::strlen(typed), 0, &off, &len))
        return;
    emoji_input_typed(typed);
    // The event still travels on to ImGui afterwards; emptying its text keeps the same characters
    // from being entered twice.
    e.text.text[0] = '\0';
}

// The clipboard functions found in ImGui's IO after the SDL backend's start; the two wrappers
// below convert the text and pass the work on to them.
const char* (*s_clipboard_get)(void*) = nullptr;
void (*s_clipboard_set)(void*, const char*) = nullptr;

const char* clipboard_get_display(void* user)
{
    // Static because ImGui reads the returned pointer after this function has ended; the text
    // holds until the next call.
    static std::string shown;
    const char* text = s_clipboard_get ? s_clipboard_get(user) : nullptr;
    if (!text)
        return nullptr;
    shown.assign(std::strlen(text) + 1, '\0');
    emoji_display(text, shown.data(), shown.size());
    return shown.c_str();
}

void clipboard_set_plain(void* user, const char* text)
{
    if (!s_clipboard_set)
        return;
    char plain[1024];
    if (text && std::strlen(text) < sizeof plain) {
        emoji_restore(text, plain);
        text = plain;
    }
    s_clipboard_set(user, text);
}

// Coordinates are scaled and emoji text is taken out before any branch, so ImGui and an armed
// capture both receive the adjusted event.
void handle_event(LauncherPlatform* p, LauncherModel* m, LauncherModPreparation& prep, SDL_Event& e)
{
    scale_event(e, p->event_scale);
    emoji_text_input(e);
    const bool close = e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
    // While a mod commit runs, events reach only ImGui and a close waits for the commit's end.
    if (commit_active(prep)) {
        if (close)
            prep.close_pending = true;
        ImGui_ImplSDL2_ProcessEvent(&e);
        return;
    }
    // This comes before the capture check, so closing the window still counts while a capture is
    // waiting for input.
    if (close)
        p->quit_requested = 1;
    // An armed capture takes the input instead of the interface.
    if (launcher_model_capture_armed(m)) {
        launcher_capture_route_event(m, &e, g_pads, g_pad_count);
        return;
    }
    if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN)
        s_pad_nav_armed = true;
    ImGui_ImplSDL2_ProcessEvent(&e);
}

// Drivers whose global mouse position is in the window's own units: with a scaled UI the backend's
// position is then recomputed from it.
bool global_mouse_driver()
{
    const char* d = SDL_GetCurrentVideoDriver();
    if (!d)
        return false;
    for (const char* name : {"windows", "cocoa", "x11", "DIVE", "VMAN"})
        if (std::strcmp(d, name) == 0)
            return true;
    return false;
}

// Runs only with input focus. The global position minus the window's origin, divided by the scale,
// gives logical units: a mouse at 900, a window at 500 and scale 2 give 200.
void recompute_mouse(const LauncherPlatform* p)
{
    if (!global_mouse_driver() || !(SDL_GetWindowFlags(p->window) & SDL_WINDOW_INPUT_FOCUS))
        return;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(p->window, &wx, &wy);
    launcher_imgui::set_mouse_pos(float(gx - wx) / p->event_scale, float(gy - wy) / p->event_scale);
}

bool nav_always()
{
    const char* v = SDL_getenv("LNG_NAV_ALWAYS");
    return v && v[0] == '1';
}

// Zero, also the result when the variable is unset, means no frame limit.
int smoke_frames()
{
    const char* v = SDL_getenv("LNG_SMOKE_FRAMES");
    return v ? SDL_atoi(v) : 0;
}

void copy_status(LauncherModel* m, const char* text) { lm_copy_text(m->mod_status, sizeof m->mod_status, text); }

// A finished commit job: joined and made inactive; a close asked for meanwhile ends the run,
// otherwise a success started by Play starts the game and a failure shows the mods view.
void complete_commit(LauncherPlatform* p, LauncherModel* m, LauncherModPreparation& prep)
{
    if (!prep.active || !prep.finished())
        return;
    // Joining comes before ok and message are read, so the worker has finished with them.
    prep.join();
    prep.active = false;
    // A pending close outranks a successful job, even one started by Play: action is not set to 1
    // here, and the loop ends through quit_requested.
    if (prep.close_pending || p->quit_requested) {
        p->quit_requested = 1;
    } else if (prep.ok) {
        m->mod_status[0] = '\0';
        if (prep.for_launch)
            m->action = 1;
    } else {
        copy_status(m, prep.message);
        launcher_model_set_view(m, 4);
    }
}

void draw_commit_wait(const LauncherTheme* theme, const LauncherModPreparation& prep)
{
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_crt_background(vp->Pos.x, vp->Pos.y, vp->Size.x, vp->Size.y, theme);
    // A height of 0 lets ImGui fit the window to its contents; the pivot of 0.5 in the next call
    // then centres it whatever height results.
    ImGui::SetNextWindowSize(ImVec2(420.0f, 0.0f));
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    const LauncherThemeColor& bg = theme->bg;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(bg.r, bg.g, bg.b, bg.a));
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin(launcher_i18n_text("Preparing game##launch_commit"), nullptr, flags)) {
        ImGui::TextUnformatted(launcher_i18n_text("Preparing your game..."));
        ImGui::ProgressBar(-float(ImGui::GetTime()), ImVec2(-1.0f, 12.0f), "");
        ImGui::TextWrapped("%s", launcher_i18n_text(prep.close_pending ? "Closing when preparation finishes."
                                                                       : "Checking and preparing your selected content. Please wait."));
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

// Background preparation runs only on a quiet frame of a non-netplay view.
bool may_prepare(const LauncherPlatform* p, const LauncherModel* m, const LauncherModPreparation& prep)
{
    if (prep.active || m->action != 0 || p->quit_requested || !m->rom_set || m->setup_job_busy)
        return false;
    if (m->view == 3 || m->view == 7 || m->view == 8 || m->view == 9)
        return false;
    // An active item, such as a text field being edited, or an open popup at any level puts
    // preparation off to a later frame.
    return !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

}  // namespace

extern "C" const char* launcher_backend_name(void) { return "Dear ImGui"; }

// Returns a heap string the caller must free. Backslashes become slashes; an absolute path is then
// returned as it is, and a relative one is put behind the program's folder. "C:\a\b.tga" gives
// "C:/a/b.tga", while "assets/x" with the base "/opt/app/" gives "/opt/app/assets/x".
extern "C" char* asset(const char* path)
{
    std::string text = path ? path : "";
    for (char& c : text)
        if (c == '\\')
            c = '/';
    // A drive letter counts as absolute only with a slash after the colon, so "C:x" is treated as
    // relative.
    const bool drive = text.size() >= 3 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                       text[1] == ':' && text[2] == '/';
    if (!text.empty() && (text[0] == '/' || drive))
        return strdup(text.c_str());
    std::string folder;
    if (char* base = SDL_GetBasePath()) {
        folder = base;
        SDL_free(base);
    }
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    // A separator is added only when a name follows. A null or empty path thus yields the bare
    // folder, which the moderation loader is given below.
    if (!folder.empty() && !text.empty() && folder.back() != '/')
        folder += '/';
    return strdup((folder + text).c_str());
}

// Runs the launcher until there is an outcome and returns the model's action, or 2 if the ImGui
// version check fails. The caller supplies the window and GL context, and they are not destroyed
// here.
extern "C" int launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme)
{
    auto prep_owner = std::make_unique<LauncherModPreparation>();
    LauncherModPreparation& prep = *prep_owner;
    // This global points at an object owned by this call, so each way out of the function has to
    // clear it before prep_owner frees the object.
    s_launch_commit = &prep;
    launcher_boot_timing_mark("rui:backend_run:begin");
    if (!launcher_imgui::check_version()) {
        s_launch_commit = nullptr;
        return 2;
    }
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Without a file name ImGui neither reads nor writes saved window positions.
    io.IniFilename = nullptr;
    // The flag is static and would otherwise carry over from an earlier run in the same process.
    s_pad_nav_armed = false;
    const bool keep_nav_cursor = nav_always();
    g_th = theme;
    ImGui_ImplSDL2_InitForOpenGL(p->window, p->gl_context);
    // The SDL backend installs its clipboard functions during its start, so they are saved and
    // wrapped after it; done earlier, the wrappers would be overwritten.
    s_clipboard_get = io.GetClipboardTextFn;
    s_clipboard_set = io.SetClipboardTextFn;
    io.GetClipboardTextFn = clipboard_get_display;
    io.SetClipboardTextFn = clipboard_set_plain;
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("rui:imgui_gl_ready");

    load_pictures(m);
    if (!recomp_emoji_flags_load(asset_text("assets/img/flags.png").c_str()))
        std::fprintf(stderr, "[rui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
    launcher_boot_timing_mark("rui:textures_loaded");
    const std::string fonts[4] = {asset_text("assets/fonts/LatoLatin-Regular.ttf"),
                                  asset_text("assets/fonts/NotoSansJP-Subset.ttf"),
                                  asset_text("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                                  asset_text("assets/fonts/OpenMoji-black-glyf.ttf")};
    // The file is opened only to see whether it is there. A missing font brings a warning and the
    // run goes on.
    if (std::FILE* f = std::fopen(fonts[0].c_str(), "rb"))
        std::fclose(f);
    else
        std::fprintf(stderr,
                     "[rui] no launcher font at %s: the built-in font draws no dashes, accents or symbols; the "
                     "build's assets/ folder belongs beside the program\n",
                     fonts[0].c_str());
    launcher_debug_init();
    recomp_moderation_load(asset_text("").c_str());
    const int smoke_limit = smoke_frames();

    // Zero differs from a usable scale, so the first pass builds the fonts before the first ImGui
    // frame.
    float built_scale = 0.0f;
    bool fonts_marked = false;
    bool swapped = false;
    int frame = 0;
    for (;;) {
        // A close asked for while a setup job or a mod commit runs stays pending until it is done.
        complete_commit(p, m, prep);
        // An action ends the loop even while a setup job is busy, whereas a plain quit waits for
        // that job.
        if (!commit_active(prep) && (m->action != 0 || (p->quit_requested && !m->setup_job_busy)))
            break;
        // The check precedes the increment, so a limit of 3 draws three frames and stops on the
        // fourth pass. If a job is still running, the request is only recorded and the test above
        // ends the loop later.
        if (smoke_limit > 0 && frame >= smoke_limit) {
            if (commit_active(prep)) {
                prep.close_pending = true;
            } else {
                p->quit_requested = 1;
                if (!m->setup_job_busy)
                    break;
            }
        }
        ++frame;

        SDL_Event e;
        // Waits at most 16 ms, so an idle launcher still redraws about 60 times a second. The
        // inner loop then empties the queue, so one frame takes in everything that has arrived.
        if (SDL_WaitEventTimeout(&e, 16)) {
            handle_event(p, m, prep, e);
            while (SDL_PollEvent(&e))
                handle_event(p, m, prep, e);
        }
        launcher_platform_refresh_metrics(p);
        // Fonts are rebuilt when the scale changes or the emoji atlas has been marked dirty. This
        // has to happen between frames, since ImGui locks its font atlas while a frame is being
        // built.
        if (p->ui_scale != built_scale || g_emoji_atlas_dirty) {
            apply_scale(*theme, p->ui_scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(), fonts[3].c_str());
            built_scale = p->ui_scale;
            if (!fonts_marked) {
                launcher_boot_timing_mark("rui:fonts_built");
                fonts_marked = true;
            }
        }
        // Pads are not polled during a commit, so the last list stays in place. Otherwise the poll
        // comes first, because the bind and capture calls work on its result.
        if (!commit_active(prep)) {
            g_pad_count = launcher_input_poll(g_pads, 8, m->gyro_offered);
            launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
            launcher_binds_hydrate_snes_pad_names(m, g_pads, g_pad_count);
            launcher_capture_frame_checks(m);
        }
        // Job results reach the model here (a build that asks for a restart sets action 3).
        launcher_model_poll_prepare_disc(m);

        ImGui_ImplOpenGL3_NewFrame();
        // Decided anew each frame, ahead of the SDL backend's NewFrame. Leaving navigation off
        // during a capture or automap keeps the button being assigned from also moving the focus.
        if (s_pad_nav_armed && !commit_active(prep) && !launcher_model_capture_armed(m) &&
            !launcher_controller_automap_running())
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        // The SDL backend has just written its own display size, so the logical size must replace
        // it here, before ImGui::NewFrame reads it. A minimised window gets size 0.
        if (p->window && p->event_scale != 1.0f && p->logical_width > 0) {
            const bool minimised = (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) != 0;
            io.DisplaySize = minimised ? ImVec2(0, 0) : ImVec2(float(p->logical_width), float(p->logical_height));
            io.DisplayFramebufferScale = ImVec2(p->ui_scale, p->ui_scale);
            recompute_mouse(p);
        }
        // The scripted position is applied last, so it replaces both the backend's mouse position
        // and the recomputed one.
        float script_x = 0, script_y = 0;
        if (launcher_debug_scripted_mouse(&script_x, &script_y))
            launcher_imgui::set_mouse_pos(script_x, script_y);
        ImGui::NewFrame();
        if (keep_nav_cursor)
            launcher_imgui::keep_nav_cursor_visible();
        // The wait screen replaces the whole interface, so the user cannot change the model
        // through it while the commit runs.
        if (commit_active(prep))
            draw_commit_wait(theme, prep);
        else
            draw_ui(m, theme, float(p->logical_width));
        ImGui::Render();

        // Placed after Render, so the checks for active items and popups see the frame just built.
        // Only the ready and failed results change the status; any other leaves it alone.
        if (may_prepare(p, m, prep)) {
            const int r = prep.prepare_if_changed(m->mod_provider, m->opened_in_game != 0,
                                                  launcher_model_effective_rom_path(m));
            if (r == kModPrepReady) {
                m->mod_status[0] = '\0';
            } else if (r == kModPrepFailed) {
                copy_status(m, prep.failure_text());
                launcher_model_set_view(m, 4);
            }
        }
        // A quit already requested is passed to the job as a pending close before it starts, so
        // complete_commit ends the run instead of starting the game.
        if (prep.start_pending) {
            if (p->quit_requested)
                prep.close_pending = true;
            prep.start();
        }

        // The viewport is in physical pixels, unlike the logical sizes used for layout.
        glViewport(0, 0, p->pixel_width, p->pixel_height);
        const LauncherThemeColor& bg = theme->bg;
        glClearColor(bg.r, bg.g, bg.b, bg.a);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // Debug steps are held back during a commit; one that falls due then is turned into a
        // pending close.
        if (!commit_active(prep))
            launcher_debug_step(p, m);
        else if (launcher_debug_step_pending(p))
            prep.close_pending = true;
        launcher_platform_present(p);
        if (!swapped) {
            launcher_boot_timing_mark("rui:first_swap");
            swapped = true;
        }
    }

    launcher_boot_timing_mark("rui:action_requested");
    launcher_input_shutdown();
    launcher_boot_timing_mark("rui:input_closed");
    // Pictures and the GL backend go while the GL context still exists, and both backends shut
    // down before the ImGui context they are attached to is destroyed.
    free_pictures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    launcher_boot_timing_mark("rui:backend_closed");
    g_th = nullptr;

    // This applies only if no action was chosen: an action set before or together with the quit is
    // kept.
    if (p->quit_requested && m->action == 0) {
        // Closing a launcher opened from the running game resumes the game.
        if (!m->opened_in_game) {
            m->action = 2;
            s_launch_commit = nullptr;
            return 2;
        }
        // Called while s_launch_commit is still set; the pointer is cleared only further down.
        mod_commit_launch(m);
        m->action = 1;
    }
    // Launch preparation for actions 1 and 3 uses the pad list from the last poll, although the
    // input has already been shut down.
    if (m->action == 1 || m->action == 3)
        launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    s_launch_commit = nullptr;
    // The worker has to be finished before prep_owner destroys the object on return.
    prep.join();
    return m->action;
}
