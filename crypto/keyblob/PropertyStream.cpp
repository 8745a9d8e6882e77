/*
 * Reads and writes the node stream. The reader moves a single position forward through the bytes,
 * checks every length against what remains before copying, and recurses for children up to the
 * depth limit. The writer makes two passes. The sizer first walks the tree to validate it and add
 * up its exact length. A single resize is then followed by an unchecked write into the space
 * already reserved.
 */
#include "crypto/keyblob/PropertyStream.h"

#include <cstring>
#include <new>

#include "platform/Endian.h"

bool CPropertyStreamReader::Take(void* out, size_t n) {
  // Written as a remaining-bytes test because m_nPos never exceeds m_nLength, so the subtraction
  // cannot wrap.
  if (m_nLength - m_nPos < n) return false;
  if (n) std::memcpy(out, m_pData + m_nPos, n);
  m_nPos += n;
  return true;
}

uint32_t CPropertyStreamReader::ReadNode(CPropertyNode* node) {
  // Null data with a non-zero length is a pointer error; null data with zero length is an empty
  // stream and fails as a plain read failure.
  if (!node || (!m_pData && m_nLength)) return QX_E_POINTER;
  if (!m_pData) return QX_E_FAIL;
  try {
    return ReadNodeAt(node, 0);
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  }
}

uint32_t CPropertyStreamReader::ReadNodeAt(CPropertyNode* node, int depth) {
  // The root is depth 0, so at most 33 levels are read.
  if (depth > kPropertyStreamMaxDepth) return QX_E_FAIL;
  uint8_t b[4];
  if (!Take(b, 4)) return QX_E_FAIL;
  uint32_t magic = LoadLE32(b);
  // Example: 0x22140000 and 0x22140001 pass; 0x22140002, or any other upper half, fails.
  if ((magic >> 16) != 0x2214 || (magic & 0xFFFF) > 1) return QX_E_FAIL;

  if (!Take(b, 2)) return QX_E_FAIL;
  size_t nameLen = LoadLE16(b);
  if (m_nLength - m_nPos < nameLen) return QX_E_FAIL;
  node->SetName(std::string(reinterpret_cast<const char*>(m_pData + m_nPos), nameLen));
  m_nPos += nameLen;

  if (!Take(b, 4)) return QX_E_FAIL;
  uint32_t word = LoadLE32(b);
  // Example: the word 0x20000008 is type 2 (text) with 8 data bytes.
  uint32_t type = word >> 28;
  size_t size = word & 0x0FFFFFFFu;
  if (type > PROP_TYPE_MAX) return QX_E_FAIL;
  if (m_nLength - m_nPos < size) return QX_E_FAIL;
  const uint8_t* data = m_pData + m_nPos;
  switch (type) {
    case PROP_EMPTY:
      if (size != 0) return QX_E_FAIL;
      node->SetValue(CPropertyValue());
      break;
    case PROP_INT:
    case PROP_INT2:
      // An integer may carry no data, which means zero; the writer stores zero that way.
      if (size != 0 && size != 4) return QX_E_FAIL;
      node->SetValue(CPropertyValue::FromRaw(type, size ? int32_t(LoadLE32(data)) : 0, nullptr, 0));
      break;
    case PROP_TEXT:
      // Non-empty text must be whole UTF-16 units, at least one character plus the terminator, and
      // must end in a zero unit.
      if (size != 0 && (size % 2 != 0 || size < 4 || data[size - 1] != 0 || data[size - 2] != 0)) return QX_E_FAIL;
      node->SetValue(CPropertyValue::FromRaw(type, 0, data, size));
      break;
    default:
      node->SetValue(CPropertyValue::FromRaw(type, 0, data, size));
      break;
  }
  m_nPos += size;

  uint8_t flag = 0;
  // If the byte is absent, no bytes remain, so the child count read below fails anyway.
  if (Take(&flag, 1)) node->SetFlag(flag);  // a missing flag byte is not an error by itself

  if (!Take(b, 4)) return QX_E_FAIL;
  // A negative count reads as no children.
  int32_t count = int32_t(LoadLE32(b));
  for (int32_t i = 0; i < count; ++i) {
    // Each child needs at least its fixed fields; stop a huge count early.
    if (m_nLength - m_nPos < 15) return QX_E_FAIL;
    auto child = std::make_unique<CPropertyNode>();
    uint32_t hr = ReadNodeAt(child.get(), depth + 1);
    if (hr != QX_S_OK) return hr;
    node->AppendChild(std::move(child));
  }
  return QX_S_OK;
}

namespace {

struct CNodeSizer {
  static bool ValueSize(const CPropertyValue& v, size_t* size) {
    switch (v.Type()) {
      case PROP_EMPTY:
        *size = 0;
        return true;
      case PROP_INT:
      case PROP_INT2:
        *size = v.RawInt() == 0 ? 0 : 4;
        return true;
      case PROP_TEXT:
      case PROP_BYTES:
      case PROP_BYTES2:
        *size = v.Data().size();
        // Data must fit the 28-bit size field.
        return *size <= 0x0FFFFFFFu;
      default:
        return false;
    }
  }

  static bool NodeSize(const CPropertyNode& n, size_t* total, int depth) {
    // The writer uses the same depth limit as the reader, so anything it writes can be read back.
    if (depth > kPropertyStreamMaxDepth || n.Name().size() > 0xFFFF) return false;
    size_t vs = 0;
    if (!ValueSize(n.Value(), &vs)) return false;
    if (n.ChildCount() > 0x7FFFFFFF) return false;
    *total += 4 + 2 + n.Name().size() + 4 + vs + 1 + 4;
    for (size_t i = 0; i < n.ChildCount(); ++i)
      if (!NodeSize(*n.Child(i), total, depth + 1)) return false;
    return true;
  }

  static uint8_t* Write(const CPropertyNode& n, uint8_t* p) {
    StoreLE32(p, kPropertyStreamMagic);
    p += 4;
    StoreLE16(p, uint16_t(n.Name().size()));
    p += 2;
    if (!n.Name().empty()) std::memcpy(p, n.Name().data(), n.Name().size());
    p += n.Name().size();
    size_t vs = 0;
    // The result is ignored because NodeSize has already accepted every value in the tree.
    ValueSize(n.Value(), &vs);
    StoreLE32(p, (n.Value().Type() << 28) | uint32_t(vs));
    p += 4;
    if (n.Value().IsInt()) {
      // A zero integer has no data bytes.
      if (vs) StoreLE32(p, uint32_t(n.Value().RawInt()));
    } else if (vs) {
      std::memcpy(p, n.Value().Data().data(), vs);
    }
    p += vs;
    *p++ = n.Flag();
    StoreLE32(p, uint32_t(n.ChildCount()));
    p += 4;
    for (size_t i = 0; i < n.ChildCount(); ++i) p = Write(*n.Child(i), p);
    return p;
  }
};

}  // namespace

uint32_t CPropertyStreamWriter::WriteNode(const CPropertyNode& node, QxSecureBytes* out) {
  if (!out) return QX_E_POINTER;
  size_t total = 0;
  if (!CNodeSizer::NodeSize(node, &total, 0)) return QX_E_FAIL;
  try {
    size_t start = out->size();
    // Appends after any existing contents; Write then fills exactly total bytes.
    out->resize(start + total);
    CNodeSizer::Write(node, out->data() + start);
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  }
  return QX_S_OK;
}
