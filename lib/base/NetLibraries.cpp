/*
 * Runs the libcurl and GMime global set-up once per process, whichever thread calls first.
 */
#include "NetLibraries.h"

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <mutex>

void InitNetLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    g_mime_init();
  });
}
