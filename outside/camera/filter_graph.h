// The graph that holds filters (IGraphBuilder, IMediaControl and IVideoWindow in one object) and
// the capture graph builder that finds pins and interfaces on a camera and renders its streams.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "outside/camera/controls.h"
#include "outside/camera/graph.h"
#include "platform/window/window_types.h"

namespace qv::camera {

class Graph : public IUnknown, public qv::com::RefCounted {
 public:
  Graph() = default;
  // Answers IUnknown, IGraphBuilder and IMediaControl; IVideoWindow only while the graph holds a
  // video renderer.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return AddRefCount(); }
  ULONG Release() override { return ReleaseCount(); }

  // Adds a filter under its name, or with a number behind a name already taken
  // (VFW_S_DUPLICATE_NAME); the graph holds a reference.
  HRESULT AddFilter(Filter* filter, const char* name);
  // Disconnects the filter's pins and drops the graph's reference.
  HRESULT RemoveFilter(Filter* filter);
  // The filter of that name, add-ref'd; VFW_E_NOT_IN_GRAPH when none.
  HRESULT FindFilterByName(const char* name, Filter** out);
  const std::vector<Filter*>& Filters() const { return filters_; }
  // Connects an output pin to an input pin on one media type (mt, or the first proposal of
  // the output pin that the input takes).
  HRESULT ConnectDirect(Pin* out, Pin* in, const AM_MEDIA_TYPE* mt);
  // Connects directly, or through a decoder the graph adds (MJPEG, DV, AVI decompressor).
  HRESULT Connect(Pin* out, Pin* in);
  // Breaks the connection of the pin (both sides).
  HRESULT Disconnect(Pin* pin);
  // Renders an output pin into a new video renderer, through a decoder when needed.
  HRESULT Render(Pin* out);

  // IMediaControl.
  HRESULT Run();
  // Stops the sources first (their streaming threads have ended when it returns), then the rest.
  HRESULT Stop();
  bool Running() const { return running_; }

  // IVideoWindow of the graph's renderer.
  HRESULT put_Visible(int visible);
  HRESULT put_Owner(qv::win::HWND owner);
  int Visible() const { return visible_; }

 protected:
  ~Graph() override;

 private:
  Filter* AddDecoderFor(const AM_MEDIA_TYPE& mt);
  std::vector<Filter*> filters_;
  bool running_ = false;
  int visible_ = 1;
  qv::win::HWND owner_ = 0;
};

class CaptureGraphBuilder : public IUnknown, public qv::com::RefCounted {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return AddRefCount(); }
  ULONG Release() override { return ReleaseCount(); }

  HRESULT SetFiltergraph(Graph* graph);
  // An interface on the filter's output pin of that category and major type (either may be
  // null), else on the filter itself, else on a filter upstream of its input pins.
  HRESULT FindInterface(const GUID* category, const GUID* type, Filter* filter, REFIID iid, void** out);
  // The num-th (from 0) pin of the direction, category and type; unconnected ones only when
  // asked. Add-ref'd.
  HRESULT FindPin(Filter* filter, PIN_DIRECTION dir, const GUID* category, const GUID* type, bool unconnected,
                  int num, Pin** out);
  // Connects the source's unconnected pin of that category and type to the sink's first free
  // input (through a decoder when needed), or renders it to a video renderer without a sink.
  HRESULT RenderStream(const GUID* category, const GUID* type, Filter* source, Filter* intermediate, Filter* sink);

 protected:
  ~CaptureGraphBuilder() override;

 private:
  Graph* graph_ = nullptr;
};

// Registers the layer's classes (graph, builder, grabber, decoders, overlay mixer, renderer)
// as built-in classes of the component layer. Idempotent.
void RegisterCameraClasses();

// Shows property pages. The layer shows no dialog: the page frame hook receives the request
// (owner, position, the object, its pages). The default hook logs the request and returns S_OK.
using PropertyFrameHook =
    std::function<HRESULT(qv::win::HWND owner, int x, int y, IUnknown* object, const std::vector<CLSID>& pages)>;
HRESULT OleCreatePropertyFrame(qv::win::HWND owner, int x, int y, IUnknown* object, const std::vector<CLSID>& pages);
// Replaces the hook (an empty hook restores the default).
void SetPropertyFrameHook(PropertyFrameHook hook);

}  // namespace qv::camera
