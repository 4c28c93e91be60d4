// The render manager's table of renders by id: 11 buckets of singly linked entries, an entry
// lives in bucket id % 11 and new entries go to the tail. Ids count up from 1 and skip 0 when
// the counter wraps. The table has no lock of its own: its owner locks around every call.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>

namespace qv::render {

template <typename T>
class RenderTable {
 public:
  static constexpr uint32_t kBuckets = 11;

  struct Entry {
    uint32_t id = 0;
    std::unique_ptr<T> item;
    Entry* next = nullptr;
  };

  RenderTable() = default;
  ~RenderTable() { Clear(); }
  RenderTable(const RenderTable&) = delete;
  RenderTable& operator=(const RenderTable&) = delete;

  // Appends the item under the next id and returns that id. After the counter wraps, ids
  // still in use are skipped.
  uint32_t Add(std::unique_ptr<T> item) {
    uint32_t id;
    do {
      id = nextId_++;
      if (nextId_ == 0) nextId_ = 1;
    } while (Find(id));
    Entry* e = new Entry{id, std::move(item), nullptr};
    Entry** tail = &heads_[id % kBuckets];
    while (*tail) tail = &(*tail)->next;
    *tail = e;
    return id;
  }

  // The item of an id, or nullptr.
  T* Find(uint32_t id) const {
    for (Entry* e = heads_[id % kBuckets]; e; e = e->next)
      if (e->id == id) return e->item.get();
    return nullptr;
  }

  // Unlinks the entry of an id and hands its item over (nullptr when there is none).
  std::unique_ptr<T> Remove(uint32_t id) {
    for (Entry** link = &heads_[id % kBuckets]; *link; link = &(*link)->next) {
      if ((*link)->id != id) continue;
      Entry* e = *link;
      *link = e->next;
      std::unique_ptr<T> item = std::move(e->item);
      delete e;
      return item;
    }
    return nullptr;
  }

  // Calls f(id, item&) for every entry, bucket by bucket.
  template <typename F>
  void ForEach(F&& f) const {
    for (Entry* head : heads_)
      for (Entry* e = head; e; e = e->next) f(e->id, *e->item);
  }

  // Deletes every entry (items in bucket order).
  void Clear() {
    for (Entry*& head : heads_) {
      while (head) {
        Entry* e = head;
        head = e->next;
        delete e;
      }
    }
  }

  // The id the next Add will give.
  uint32_t NextId() const {
    uint32_t id = nextId_;
    while (Find(id)) id = id == 0xFFFFFFFFu ? 1 : id + 1;
    return id;
  }
  // Moves the id counter (tests of the wrap-round).
  void SetNextId(uint32_t id) { nextId_ = id ? id : 1; }

 private:
  Entry* heads_[kBuckets] = {};
  uint32_t nextId_ = 1;
};

}  // namespace qv::render
