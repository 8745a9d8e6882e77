/*
 * Each node owns its children through unique pointers, so copying a node deep-copies its whole
 * subtree and removing a child frees it. Lookups compare names with QxNameEquals and return the
 * first match. Path functions repeat those lookups one step at a time, optionally appending
 * missing steps, and the typed getters convert the value found at the end.
 */
#include "crypto/keyblob/PropertyNode.h"

// Only ASCII A-Z is folded; other bytes, including UTF-8 sequences, must match exactly.
static char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool QxNameEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

CPropertyNode::CPropertyNode(const CPropertyNode& other)
    : m_sName(other.m_sName), m_value(other.m_value), m_bFlag(other.m_bFlag) {
  m_vChildren.reserve(other.m_vChildren.size());
  // Each child is copied recursively, so the copy shares no nodes with the source.
  for (const auto& c : other.m_vChildren) m_vChildren.push_back(std::make_unique<CPropertyNode>(*c));
}

CPropertyNode& CPropertyNode::operator=(const CPropertyNode& other) {
  if (this != &other) {
    // Copy first, then move in: if the copy throws, *this is unchanged.
    CPropertyNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CPropertyNode* CPropertyNode::AppendChild(std::string name) {
  m_vChildren.push_back(std::make_unique<CPropertyNode>(std::move(name)));
  return m_vChildren.back().get();
}

void CPropertyNode::RemoveChild(size_t i) {
  if (i < m_vChildren.size()) m_vChildren.erase(m_vChildren.begin() + i);
}

size_t CPropertyNode::RemoveChildren(const std::string& name) {
  size_t removed = 0;
  for (size_t i = 0; i < m_vChildren.size();) {
    // After an erase, i stays put because the next child has moved into slot i.
    if (QxNameEquals(m_vChildren[i]->m_sName, name)) {
      m_vChildren.erase(m_vChildren.begin() + i);
      ++removed;
    } else {
      ++i;
    }
  }
  return removed;
}

CPropertyNode* CPropertyNode::FindChild(const std::string& name) {
  for (auto& c : m_vChildren)
    if (QxNameEquals(c->m_sName, name)) return c.get();
  return nullptr;
}

const CPropertyNode* CPropertyNode::FindChild(const std::string& name) const {
  // The non-const search changes nothing, so the cast only reuses it.
  return const_cast<CPropertyNode*>(this)->FindChild(name);
}

CPropertyNode* CPropertyNode::FindPath(const std::string& path, bool create) {
  CPropertyNode* node = this;
  size_t start = 0;
  // The <= test lets a path that is empty or ends in a separator take one last empty step: "a/"
  // looks up a child named "" under "a", and "" looks up "" under this node.
  while (node && start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    std::string step = path.substr(start, end - start);
    CPropertyNode* next = node->FindChild(step);
    // With create, each missing step is appended, so the setters always get a node.
    if (!next && create) next = node->AppendChild(step);
    node = next;
    start = end + 1;
  }
  return node;
}

const CPropertyNode* CPropertyNode::FindPath(const std::string& path) const {
  return const_cast<CPropertyNode*>(this)->FindPath(path, false);
}

int32_t CPropertyNode::GetInt(const std::string& path, int32_t def) const {
  const CPropertyNode* n = FindPath(path);
  // A node holding another value type is converted by AsInt instead of giving def.
  return n ? n->Value().AsInt() : def;
}

std::u16string CPropertyNode::GetText(const std::string& path, const std::u16string& def) const {
  const CPropertyNode* n = FindPath(path);
  return n ? n->Value().AsText() : def;
}

QxSecureBytes CPropertyNode::GetBytes(const std::string& path) const {
  const CPropertyNode* n = FindPath(path);
  return n ? n->Value().AsBytes() : QxSecureBytes();
}
