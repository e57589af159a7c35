// Live instances of a GObject type that has no subtypes: its class's constructed and finalize count
// them (GLib keeps instance counts only in its debug builds). Used by the platform probe and by the
// bare soak benchmark to see what a closed window leaves behind.
#pragma once

#include <glib-object.h>

#include <atomic>

template <int kId>
struct LiveCount {
  static inline std::atomic<long> live{0};
  static inline void (*constructed)(GObject*) = nullptr;
  static inline void (*finalize)(GObject*) = nullptr;

  static void watch(GType type) {
    auto* klass = G_OBJECT_CLASS(g_type_class_ref(type));
    constructed = klass->constructed;
    finalize = klass->finalize;
    klass->constructed = [](GObject* object) {
      ++live;
      if (constructed != nullptr) constructed(object);
    };
    klass->finalize = [](GObject* object) {
      --live;
      finalize(object);
    };
  }
};
