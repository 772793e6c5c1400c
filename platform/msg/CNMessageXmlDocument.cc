// The document reader: pugixml builds the document of a text the scan
// accepted (CNXmlScan.h), and the decoder (CNXmlDecoder.h) walks it.
// pugixml's allocations while it parses a record are bounded per thread
// (CNXmlParseBudgetFactor x the text + CNXmlParseBudgetSlack), so a
// document that slipped past the scan still fails early instead of growing
// without bound.
#include <cstdlib>
#include <cstring>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/msg/CNXmlDecoder.h"
#include "platform/msg/CNXmlScan.h"

namespace CNXmlRead {

namespace {

// pugixml's memory: bounded while a record is parsed, and its pages
// kept per thread.
//
// pugixml takes its memory in pages of about 32 KiB and gives them all back
// when a document goes. Handed straight to malloc, a parse of a few hundred
// KiB frees the top of the heap, malloc returns it to the system, and the
// next parse faults every page in again, which costs more than the parse.
// So freed blocks up to kCachedBlockBytes are kept, up to kCachedBytes per
// thread, for the next document of the same thread; each block carries its
// size in a header before it.

struct ParseBudget {
  bool active = false;
  bool exhausted = false;  // a refusal came from the bound, not from malloc
  size_t left = 0;
};
thread_local ParseBudget t_budget;

constexpr size_t kBlockHeader = 16;  // keeps malloc's alignment
constexpr size_t kCachedBlockBytes = 64u << 10;
constexpr size_t kCachedBytes = 2u << 20;

// Set when the thread's cache is gone (at thread exit), so that documents
// freed later by other thread-exit code go straight to free().
thread_local bool t_blocksGone = false;

class BlockCache {
 public:
  ~BlockCache() {
    t_blocksGone = true;
    for (const Block& block : m_blocks) std::free(block.base);
  }
  void* Take(size_t size) {
    for (size_t i = m_blocks.size(); i-- > 0;) {
      if (m_blocks[i].size == size) {
        void* base = m_blocks[i].base;
        m_held -= size;
        m_blocks[i] = m_blocks.back();
        m_blocks.pop_back();
        return base;
      }
    }
    return nullptr;
  }
  bool Keep(void* base, size_t size) {
    if (size > kCachedBlockBytes || m_held + size > kCachedBytes || m_blocks.size() == kSlots) {
      return false;
    }
    m_blocks.push_back({base, size});
    m_held += size;
    return true;
  }

 private:
  static constexpr size_t kSlots = 128;
  struct Block {
    void* base;
    size_t size;
  };
  std::vector<Block> m_blocks;
  size_t m_held = 0;
};
thread_local BlockCache t_blocks;

void* BudgetedAllocate(size_t size) {
  ParseBudget& budget = t_budget;
  if (budget.active) {
    if (size > budget.left) {
      budget.exhausted = true;
      return nullptr;  // pugixml reports out of memory
    }
    budget.left -= size;
  }
  void* base = t_blocksGone ? nullptr : t_blocks.Take(size);
  if (base == nullptr) {
    if (size > SIZE_MAX - kBlockHeader) return nullptr;
    base = std::malloc(kBlockHeader + size);
    if (base == nullptr) return nullptr;
  }
  std::memcpy(base, &size, sizeof(size));
  return static_cast<char*>(base) + kBlockHeader;
}

void BudgetedFree(void* p) {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - kBlockHeader;
  size_t size;
  std::memcpy(&size, base, sizeof(size));
  bool kept = false;
  try {
    kept = !t_blocksGone && t_blocks.Keep(base, size);
  } catch (const std::bad_alloc&) {
    kept = false;  // not kept, then: freed
  }
  if (!kept) std::free(base);
}

// Installed at load, before any document exists (only this library uses
// pugixml, and it makes no document while it loads).
const bool g_budgetInstalled = [] {
  pugi::set_memory_management_functions(BudgetedAllocate, BudgetedFree);
  return true;
}();

class BudgetScope {
 public:
  explicit BudgetScope(size_t bytes) {
    t_budget.active = true;
    t_budget.exhausted = false;
    t_budget.left = bytes;
  }
  ~BudgetScope() { t_budget.active = false; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;
};

constexpr unsigned kParseFlags = pugi::parse_escapes | pugi::parse_cdata |
                                 pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;
// For a text without references: the same document, without pugixml looking
// for them.
constexpr unsigned kParseFlagsNoReferences = kParseFlags & ~pugi::parse_escapes;

}  // namespace

int ReadDocument(ParseBuffer& buffer, size_t size, CNMessageBase& record, CNDecodeError& error) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed;
  {
    BudgetScope budget(size * CNXmlParseBudgetFactor + CNXmlParseBudgetSlack);
    parsed = doc.load_buffer_inplace(
        &buffer.bytes[0], size, buffer.facts.references ? kParseFlags : kParseFlagsNoReferences,
        pugi::encoding_utf8);
  }
  if (!parsed) {
    CNMessageCodec::Fields(record).clear();
    if (parsed.status == pugi::status_out_of_memory && t_budget.exhausted) {
      error = {kCNErrStructure, "the text holds more structure than a record can"};
    } else if (parsed.status == pugi::status_out_of_memory) {
      error = {kCNErrInternal, "out of memory"};
    } else {
      error = {kCNErrMalformed, std::string("not well-formed XML: ") + parsed.description() +
                                    " at offset " + std::to_string(parsed.offset)};
    }
    return error.result;
  }
  pugi::xml_node root;
  for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_doctype) {
      CNMessageCodec::Fields(record).clear();
      error = {kCNErrStructure, "document type declarations are refused"};
      return error.result;
    }
    if (child.type() != pugi::node_element) continue;
    if (root) {
      CNMessageCodec::Fields(record).clear();
      error = {kCNErrStructure, "more than one top element"};
      return error.result;
    }
    root = child;
  }
  if (!root) {
    CNMessageCodec::Fields(record).clear();
    error = {kCNErrStructure, "no record"};
    return error.result;
  }
  return DecodeRoot(root, buffer, size, record, error);
}

}  // namespace CNXmlRead
