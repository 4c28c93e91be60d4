// CCrossbar: the crossbar router made on a camera's analog video input pin. It follows the
// crossbars in front of that pin, lists their video inputs in the order found, and routes an
// input through every crossbar on the way.
#pragma once
#include <vector>

#include "outside/camera/controls.h"
#include "outside/camera/graph.h"

namespace qv::vcap {

class CCrossbar {
 public:
  // hr receives S_OK when at least one crossbar was found.
  CCrossbar(qv::camera::Pin* analogIn, HRESULT* hr);
  ~CCrossbar();
  CCrossbar(const CCrossbar&) = delete;
  CCrossbar& operator=(const CCrossbar&) = delete;

  HRESULT GetInputCount(long* count) const;
  HRESULT GetInputType(long index, long* physicalType) const;
  // The name of input index's connector type, cut to the buffer length.
  HRESULT GetInputName(long index, char* name, long size) const;
  HRESULT SetInputIndex(long index);
  HRESULT GetInputIndex(long* index) const;

  // The name of a physical connector type ("Unknown" for types outside the table).
  static const char* ConnectorName(long physicalType);

 private:
  struct Route {
    qv::camera::IAMCrossbar* crossbar;  // add-ref'd
    long input;                          // input pin of that crossbar
    long type;
  };
  std::vector<Route> inputs_;
  long current_ = -1;
};

}  // namespace qv::vcap
