// A libretro front end of the tests' own: loads kivo_libretro.so with dlopen, answers the
// environment calls a core makes, and collects what the core hands over (pictures, sound, log
// lines). No window and no sound device: everything stays in memory for the test to look at.
#pragma once

#include <dlfcn.h>
#include <libretro.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

// Binds a core's exported functions to a table of pointers and plays the host's side of the
// libretro calls. The order is Open to fill the table, Start to register the callbacks, Load or
// LoadNoContent, Run for as many frames as wanted, then Stop before the object goes. During these
// calls the core calls back into static functions, which reach the active object through Current
// and record what they receive in its fields. The test steers the core through the options, the
// system folder and the pad bits, and reads the recorded fields between calls.
struct CoreApi {
    void* handle = nullptr;
    void (*init)() = nullptr;
    void (*deinit)() = nullptr;
    unsigned (*api_version)() = nullptr;
    void (*get_system_info)(retro_system_info*) = nullptr;
    void (*get_system_av_info)(retro_system_av_info*) = nullptr;
    void (*set_environment)(retro_environment_t) = nullptr;
    void (*set_video_refresh)(retro_video_refresh_t) = nullptr;
    void (*set_audio_sample)(retro_audio_sample_t) = nullptr;
    void (*set_audio_sample_batch)(retro_audio_sample_batch_t) = nullptr;
    void (*set_input_poll)(retro_input_poll_t) = nullptr;
    void (*set_input_state)(retro_input_state_t) = nullptr;
    bool (*load_game)(const retro_game_info*) = nullptr;
    void (*unload_game)() = nullptr;
    void (*run)() = nullptr;
    void (*reset)() = nullptr;
    size_t (*serialize_size)() = nullptr;
    bool (*serialize)(void*, size_t) = nullptr;
    bool (*unserialize)(const void*, size_t) = nullptr;
    void* (*get_memory_data)(unsigned) = nullptr;
    size_t (*get_memory_size)(unsigned) = nullptr;
};

// What the front end knows and has received. One at a time: the core's callbacks are plain
// functions, so they find it through Current.
struct TestFrontEnd {
    CoreApi api;
    std::string error;
    std::string systemDir;
    std::map<std::string, std::string> options;
    bool optionsChanged = false;
    // Starts at a value that matches no libretro pixel format, so a core that never set one can be
    // told apart. A refused format is recorded here too.
    unsigned pixelFormat = 0xFFFF;
    // The entries are shallow copies: their key and value pointers still lead to the core's own
    // strings, so read them while the library is loaded.
    std::vector<retro_variable> declaredOptions;
    retro_keyboard_event_t keyboard = nullptr;
    retro_disk_control_callback disks = {};
    bool haveDisks = false;
    bool shutdownAsked = false;
    bool noGame = false;                            // the core runs without content
    std::vector<retro_memory_descriptor> memoryMap; // the last map the core sent
    int memoryMaps = 0;                             // maps sent
    // Written from two sides: LoadInfo asks for it after a successful load, and the core may
    // replace it by an environment call. Only the latter counts in avChanges.
    retro_system_av_info avInfo = {};
    int avChanges = 0;
    std::vector<std::string> log;

    // Per frame.
    std::vector<uint16_t> picture; // the last picture handed over (320 x 240)
    int pictures = 0;              // pictures handed over (a repeat request counts as none)
    int repeats = 0;               // null frames: "show the last picture again"
    // Grows over the whole life of the object. Each frame adds two values, so batches of 735 and
    // 735 frames leave 2940 values here.
    std::vector<int16_t> sound;    // every sample frame so far, left and right
    std::vector<size_t> batches;   // sample frames of each audio_sample_batch call
    int singleSamples = 0;         // audio_sample calls (the core must not use them)
    uint16_t pad = 0;              // RetroPad port 0, bit n = RETRO_DEVICE_ID_JOYPAD n

    // Returns a reference so that Start and the destructor can assign the pointer. It is null
    // until Start, and the callbacks use it without a check, so the core must not be called before
    // then.
    static TestFrontEnd*& Current() {
        static TestFrontEnd* current = nullptr;
        return current;
    }

    bool Open(const std::string& path) {
        // RTLD_NOW resolves the core's undefined functions at once, so a missing one fails here
        // with a message and not in the middle of a run. RTLD_LOCAL keeps the core's symbols from
        // serving libraries loaded later.
        api.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!api.handle) {
            error = dlerror();
            return false;
        }
        bool ok = true;
        // Looks up one export and casts it to the type of the field it fills; decltype(fn) is a
        // reference, which has to be stripped for the cast. A miss does not end the search, so
        // error lists every absent name, as in "missing retro_run; missing retro_reset; ".
        auto sym = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(api.handle, name));
            if (!fn) {
                error += std::string("missing ") + name + "; ";
                ok = false;
            }
        };
        sym(api.init, "retro_init");
        sym(api.deinit, "retro_deinit");
        sym(api.api_version, "retro_api_version");
        sym(api.get_system_info, "retro_get_system_info");
        sym(api.get_system_av_info, "retro_get_system_av_info");
        sym(api.set_environment, "retro_set_environment");
        sym(api.set_video_refresh, "retro_set_video_refresh");
        sym(api.set_audio_sample, "retro_set_audio_sample");
        sym(api.set_audio_sample_batch, "retro_set_audio_sample_batch");
        sym(api.set_input_poll, "retro_set_input_poll");
        sym(api.set_input_state, "retro_set_input_state");
        sym(api.load_game, "retro_load_game");
        sym(api.unload_game, "retro_unload_game");
        sym(api.run, "retro_run");
        sym(api.reset, "retro_reset");
        sym(api.serialize_size, "retro_serialize_size");
        sym(api.serialize, "retro_serialize");
        sym(api.unserialize, "retro_unserialize");
        sym(api.get_memory_data, "retro_get_memory_data");
        sym(api.get_memory_size, "retro_get_memory_size");
        return ok;
    }

    // The start-up order of a front end: environment, the other callbacks, init.
    void Start() {
        // Must come first: a core may make environment calls from within set_environment, and
        // Environment needs the object by then.
        Current() = this;
        api.set_environment(Environment);
        api.set_video_refresh(Video);
        api.set_audio_sample(AudioSample);
        api.set_audio_sample_batch(AudioBatch);
        api.set_input_poll(InputPoll);
        api.set_input_state(InputState);
        api.init();
    }

    bool Load(const std::string& game) {
        // Hands over the path alone, with no data and size 0, so the core has to read the file
        // itself. The pointer is into the caller's string and holds for the duration of the load.
        retro_game_info info = {game.c_str(), nullptr, 0, nullptr};
        return LoadInfo(&info);
    }
    // A start without content, as a front end gives it: no game information at all.
    bool LoadNoContent() { return LoadInfo(nullptr); }
    bool LoadInfo(const retro_game_info* info) {
        if (!api.load_game(info)) return false;
        // Libretro defines this query only after a successful load, so a failed one leaves avInfo
        // as it was.
        api.get_system_av_info(&avInfo);
        return true;
    }

    void Run(int frames) {
        for (int i = 0; i < frames; i++) api.run();
    }

    // Asks for the size anew on each call. An empty result means the core refused to save.
    std::vector<uint8_t> Serialize() {
        std::vector<uint8_t> state(api.serialize_size());
        if (!api.serialize(state.data(), state.size())) state.clear();
        return state;
    }

    void Stop() {
        api.unload_game();
        api.deinit();
    }

    ~TestFrontEnd() {
        // Closes the library while Current is still set, so code that runs as the core unloads can
        // still reach the front end. Nothing here calls deinit; that is left to Stop.
        if (api.handle) dlclose(api.handle);
        if (Current() == this) Current() = nullptr;
    }

  private:
    static void RETRO_CALLCONV Log(retro_log_level, const char* format, ...) {
        char text[1024];
        va_list args;
        va_start(args, format);
        // Cuts a message to 1023 characters and the terminating zero; a newline at its end stays
        // in the stored line.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Current()->log.push_back(text);
    }

    static bool RETRO_CALLCONV Environment(unsigned cmd, void* data) {
        TestFrontEnd& f = *Current();
        switch (cmd) {
        case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
            f.pixelFormat = *static_cast<const retro_pixel_format*>(data);
            // Only RGB565 is accepted, because Video stores each pixel as 16 bits.
            return f.pixelFormat == RETRO_PIXEL_FORMAT_RGB565;
        case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
            *static_cast<const char**>(data) = f.systemDir.c_str();
            return true;
        case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
            static_cast<retro_log_callback*>(data)->log = Log;
            return true;
        // Allows the core to pass a null picture when nothing changed, which Video counts as a
        // repeat.
        case RETRO_ENVIRONMENT_GET_CAN_DUPE: *static_cast<bool*>(data) = true; return true;
        case RETRO_ENVIRONMENT_SET_VARIABLES:
            f.declaredOptions.clear();
            // The list has no count; an entry with a null key ends it.
            for (auto* v = static_cast<const retro_variable*>(data); v->key; ++v)
                f.declaredOptions.push_back(*v);
            return true;
        case RETRO_ENVIRONMENT_GET_VARIABLE: {
            auto* v = static_cast<retro_variable*>(data);
            auto it = f.options.find(v->key);
            // The core receives a pointer into the map's string, good until the test changes or
            // removes that option. An option that is not set gives null and false.
            v->value = it == f.options.end() ? nullptr : it->second.c_str();
            return it != f.options.end();
        }
        case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
            *static_cast<bool*>(data) = f.optionsChanged;
            // Reading the flag clears it, so a change is reported once; the test sets it again
            // after each further change.
            f.optionsChanged = false;
            return true;
        case RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK:
            f.keyboard = static_cast<const retro_keyboard_callback*>(data)->callback;
            return true;
        case RETRO_ENVIRONMENT_SET_DISK_CONTROL_INTERFACE:
            f.disks = *static_cast<const retro_disk_control_callback*>(data);
            f.haveDisks = true;
            return true;
        case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
            f.avInfo = *static_cast<const retro_system_av_info*>(data);
            f.avChanges++;
            return true;
        case RETRO_ENVIRONMENT_SHUTDOWN: f.shutdownAsked = true; return true;
        case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
            f.noGame = *static_cast<const bool*>(data);
            return true;
        case RETRO_ENVIRONMENT_SET_MEMORY_MAPS: {
            // A front end copies the map: the core's own may be gone after the call.
            const auto* map = static_cast<const retro_memory_map*>(data);
            f.memoryMap.assign(map->descriptors, map->descriptors + map->num_descriptors);
            f.memoryMaps++;
            return true;
        }
        case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO: return true;
        // False tells the core that the front end does not support the command.
        default: return false;
        }
    }

    static void RETRO_CALLCONV Video(const void* data, unsigned width, unsigned height,
                                     size_t pitch) {
        TestFrontEnd& f = *Current();
        if (!data) {
            f.repeats++;
            return;
        }
        f.pictures++;
        // Rows are stored without padding, while the core's rows lie pitch bytes apart. With width
        // 320 and pitch 1024, row 2 is read from byte 2048 and written at pixel 640, 640 bytes
        // long.
        f.picture.resize(size_t(width) * height);
        for (unsigned y = 0; y < height; y++)
            std::memcpy(&f.picture[size_t(y) * width],
                        static_cast<const uint8_t*>(data) + y * pitch, width * 2);
    }

    static void RETRO_CALLCONV AudioSample(int16_t, int16_t) { Current()->singleSamples++; }

    static size_t RETRO_CALLCONV AudioBatch(const int16_t* data, size_t frames) {
        TestFrontEnd& f = *Current();
        f.batches.push_back(frames);
        f.sound.insert(f.sound.end(), data, data + 2 * frames);
        // Reports all frames as taken, so the core has none left to send again.
        return frames;
    }

    static void RETRO_CALLCONV InputPoll() {}

    static int16_t RETRO_CALLCONV InputState(unsigned port, unsigned device, unsigned,
                                             unsigned id) {
        TestFrontEnd& f = *Current();
        // The pad has 16 bits, so a larger id, such as the one that asks for all buttons as a
        // mask, reads as 0. With pad 0x0008, id 3 gives 1 and the others 0.
        if (port != 0 || device != RETRO_DEVICE_JOYPAD || id >= 16) return 0;
        return (f.pad >> id) & 1;
    }
};
