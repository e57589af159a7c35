// The bare WebKitGTK programs' engine context: its data, cache and cookies under one folder, as the
// desktop client keeps its profile, so both pay for the same storage.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

inline WebKitWebContext* bare_web_context(const std::string& folder) {
  std::string data = folder + "/data";
  std::string cache = folder + "/cache";
  g_mkdir_with_parents(data.c_str(), 0700);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data + "/cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}
