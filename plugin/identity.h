// The plug-in's identity as the factory and the VST3 record report it.
//
// The web and contact addresses are build settings (KRX_DAL_URL and
// KRX_DAL_CONTACT in the CMake cache, empty by default).
#pragma once

#ifndef KRX_DAL_URL_TEXT
#define KRX_DAL_URL_TEXT ""
#endif
#ifndef KRX_DAL_CONTACT_TEXT
#define KRX_DAL_CONTACT_TEXT ""
#endif

namespace krx::plugin {

inline constexpr char PLUGIN_ID[] = "com.tov-plugin.krx-dal";
inline constexpr char PLUGIN_NAME[] = "KRX-DAL";
inline constexpr char PLUGIN_VENDOR[] = "TOV Plugin";
inline constexpr char PLUGIN_VERSION[] = "0.15.5";
inline constexpr char PLUGIN_DESCRIPTION[] = "Carbon mic preamp + opto peak limiter";
inline constexpr char PLUGIN_URL[] = KRX_DAL_URL_TEXT;
inline constexpr char PLUGIN_CONTACT[] = KRX_DAL_CONTACT_TEXT;
inline constexpr char PLUGIN_MANUAL_URL[] = "";

// CLAP feature words, ended by a null pointer.
inline constexpr const char *PLUGIN_FEATURES[] = {"audio-effect", "stereo", "limiter", nullptr};

// VST3 sub-categories of the one class.
inline constexpr char VST3_SUBCATEGORIES[] = "Fx|Dynamics";

}  // namespace krx::plugin
