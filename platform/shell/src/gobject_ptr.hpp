#pragma once
// Owning pointers for GObjects kept beyond one scope (g_autoptr covers the rest).

#include <memory>

#include <glib-object.h>

namespace quire::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

}  // namespace quire::shell
