// The key blob's property tree: named nodes with a value, a flag byte and
// ordered children. Names are 8-bit text compared without regard to the
// letter case of A-Z; paths separate steps with '/' or '\'.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/keyblob/PropertyValue.h"

class CPropertyNode {
 public:
  CPropertyNode() = default;
  explicit CPropertyNode(std::string name) : m_sName(std::move(name)) {}
  CPropertyNode(const CPropertyNode& other);
  CPropertyNode& operator=(const CPropertyNode& other);
  CPropertyNode(CPropertyNode&&) = default;
  CPropertyNode& operator=(CPropertyNode&&) = default;

  const std::string& Name() const { return m_sName; }
  void SetName(std::string name) { m_sName = std::move(name); }
  const CPropertyValue& Value() const { return m_value; }
  void SetValue(CPropertyValue v) { m_value = std::move(v); }
  uint8_t Flag() const { return m_bFlag; }
  void SetFlag(uint8_t f) { m_bFlag = f; }

  size_t ChildCount() const { return m_vChildren.size(); }
  CPropertyNode* Child(size_t i) { return m_vChildren[i].get(); }
  const CPropertyNode* Child(size_t i) const { return m_vChildren[i].get(); }
  CPropertyNode* AppendChild(std::string name);
  void AppendChild(std::unique_ptr<CPropertyNode> child) { m_vChildren.push_back(std::move(child)); }
  void RemoveChild(size_t i);
  // Removes every direct child of that name; returns how many went.
  size_t RemoveChildren(const std::string& name);

  // First direct child of that name, or null.
  CPropertyNode* FindChild(const std::string& name);
  const CPropertyNode* FindChild(const std::string& name) const;
  // Descendant by path; with create, missing steps are appended.
  CPropertyNode* FindPath(const std::string& path, bool create);
  const CPropertyNode* FindPath(const std::string& path) const;

  // Value helpers over a path; the getters give the default when absent.
  int32_t GetInt(const std::string& path, int32_t def) const;
  std::u16string GetText(const std::string& path, const std::u16string& def) const;
  QxSecureBytes GetBytes(const std::string& path) const;
  void SetInt(const std::string& path, int32_t v) { FindPath(path, true)->SetValue(CPropertyValue::FromInt(v)); }
  void SetText(const std::string& path, const std::u16string& v) {
    FindPath(path, true)->SetValue(CPropertyValue::FromText(v));
  }
  void SetBytes(const std::string& path, const uint8_t* p, size_t n) {
    FindPath(path, true)->SetValue(CPropertyValue::FromBytes(p, n));
  }

 private:
  std::string m_sName;
  CPropertyValue m_value;
  uint8_t m_bFlag = 0;
  std::vector<std::unique_ptr<CPropertyNode>> m_vChildren;
};

bool QxNameEquals(const std::string& a, const std::string& b);
