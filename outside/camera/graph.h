// The filter graph of the camera layer: filters with input and output pins, connections that
// agree on one media type, and a graph that holds the filters, connects their pins (directly,
// or through a decoder the graph inserts) and runs and stops them. Pictures travel from a
// source filter's streaming thread through the connected pins to the filters downstream.
//
// Objects follow the component model of platform/com: a filter is reference counted; its pins
// live as long as the filter and count on the filter's behalf. Graph building and running are
// called on one thread at a time (the caller serialises them); Receive runs on a source's
// streaming thread, and Stop returns only after every streaming thread has stopped.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "outside/camera/media_types.h"
#include "platform/com/unknown.h"

namespace qv::camera {

class Filter;
class Graph;

constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHresult(0x80040209u);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHresult(0x80040204u);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHresult(0x80040207u);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHresult(0x80040208u);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHresult(0x8004025Fu);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHresult(0x8004022Au);
constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHresult(0x00040237u);
constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHresult(0x8004027Au);
constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHresult(0x80040218u);

// {56a86891-0ad4-11ce-b03a-0020af0ba770}
constexpr IID IID_IPin = GUID::Make(0x56a86891, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70});
// {56a86895-0ad4-11ce-b03a-0020af0ba770}
constexpr IID IID_IBaseFilter = GUID::Make(0x56a86895, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70});

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

class Pin : public IUnknown {
 public:
  Pin(Filter* owner, PIN_DIRECTION dir, std::string name, GUID category, GUID majortype);
  virtual ~Pin() = default;

  // Answers IID_IUnknown and IID_IPin; other ids go to the owner's PinInterface.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;   // counts on the owner
  ULONG Release() override;

  PIN_DIRECTION Direction() const { return dir_; }
  Filter* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Pin category (the answer of the pin's property set for the category property).
  const GUID& Category() const { return category_; }
  // Major type of the pin's media (video or interleaved).
  const GUID& MajorType() const { return majortype_; }
  // The connected pin (not add-ref'd), or null.
  Pin* Peer() const { return peer_; }
  // The media type of the connection; VFW_E_NOT_CONNECTED when unconnected.
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) const;
  // The media types the pin offers (an output pin's proposals, the current one first).
  std::vector<AM_MEDIA_TYPE> MediaTypes();

 private:
  friend class Graph;
  Filter* owner_;
  PIN_DIRECTION dir_;
  std::string name_;
  GUID category_;
  GUID majortype_;
  Pin* peer_ = nullptr;
  AM_MEDIA_TYPE mt_{};
};

class Filter : public IUnknown, public qv::com::RefCounted {
 public:
  explicit Filter(const CLSID& clsid);

  // Answers IID_IUnknown and IID_IBaseFilter with the filter; other ids go to QueryExtra.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return AddRefCount(); }
  ULONG Release() override { return ReleaseCount(); }

  const CLSID& ClassId() const { return clsid_; }
  // Name in the graph ("" before it joins one) and the graph (null outside one).
  const std::string& Name() const { return name_; }
  Graph* GraphOf() const { return graph_; }
  const std::vector<std::unique_ptr<Pin>>& Pins() const { return pins_; }
  // The n-th pin of a direction, counted from 0; null when there is none.
  Pin* PinAt(PIN_DIRECTION dir, int n) const;

  // Media types an output pin proposes, best first.
  virtual std::vector<AM_MEDIA_TYPE> OutputTypes(Pin* pin);
  // Whether an input pin takes the type.
  virtual bool AcceptInput(Pin* pin, const AM_MEDIA_TYPE& mt);
  virtual void OnConnected(Pin*, const AM_MEDIA_TYPE&) {}
  virtual void OnDisconnected(Pin*) {}
  // Interfaces reached through a pin (stream configuration on an output pin, a crossbar on an
  // analog input).
  virtual HRESULT PinInterface(Pin*, REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Start and stop streaming. A source's Stop returns after its streaming thread ended.
  virtual HRESULT Run() { return S_OK; }
  virtual HRESULT Stop() { return S_OK; }
  // A source filter (has a streaming thread); the graph stops sources before the rest.
  virtual bool IsSource() const { return false; }
  // One sample arriving on an input pin, on the streaming thread.
  virtual void Receive(Pin*, const uint8_t*, size_t, double) {}

 protected:
  ~Filter() override;
  virtual HRESULT QueryExtra(REFIID, void** out) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  Pin* AddPin(PIN_DIRECTION dir, std::string name, GUID category = GUID_NULL, GUID majortype = MEDIATYPE_Video);
  // Hands a sample to the filter connected to an output pin.
  void Deliver(Pin* out, const uint8_t* data, size_t len, double time);

 private:
  friend class Graph;
  CLSID clsid_;
  std::string name_;
  Graph* graph_ = nullptr;
  std::vector<std::unique_ptr<Pin>> pins_;
};

}  // namespace qv::camera
