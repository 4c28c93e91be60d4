/*
 * Keeps one process-wide display factory behind a mutex; OpenDisplay calls it when set and
 * otherwise opens X11.
 */
#include "outside/display/display.h"

#include <mutex>
#include <utility>

namespace qv::display {

namespace {
std::mutex g_factoryLock;
DisplayFactory g_factory;
}  // namespace

// The factory is copied under the lock and called after it is released, so a slow factory never
// blocks SetDisplayFactory.
std::unique_ptr<IDisplay> OpenDisplay() {
  DisplayFactory factory;
  {
    std::lock_guard<std::mutex> l(g_factoryLock);
    factory = g_factory;
  }
  return factory ? factory() : OpenX11Display();
}

DisplayFactory SetDisplayFactory(DisplayFactory factory) {
  std::lock_guard<std::mutex> l(g_factoryLock);
  std::swap(g_factory, factory);
  return factory;
}

}  // namespace qv::display
