// Key blob: property stream mirrors, value conversions, scrambler and check
// state, record reading rules and the Extra values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "crypto/keyblob/BlobScrambler.h"
#include "crypto/keyblob/KeyBlob.h"
#include "crypto/keyblob/PropertyStream.h"
#include "platform/Endian.h"

typedef std::vector<uint8_t> Bytes;

// Serializes a node tree to the plain property stream, with no scrambling and no check state.
static Bytes WriteStream(const CPropertyNode& n) {
  QxSecureBytes out;
  EXPECT_EQ(CPropertyStreamWriter::WriteNode(n, &out), QX_S_OK);
  return Bytes(out.begin(), out.end());
}

// Builds a stored blob: the body, scrambled in place, followed by the 16-byte check state that
// QxBlobScramble writes for it; this is the layout CKeyBlob::Load reads.
static Bytes ScrambleBlob(const Bytes& body) {
  Bytes b = body;
  b.resize(body.size() + 16);
  QxBlobScramble(BLOB_SCRAMBLE, b.data(), body.size(), b.data() + body.size());
  return b;
}

// withKeyId false makes a record that the loader drops; type 7 also gets a challenge value.
static void AddRecordNode(CPropertyNode* root, const char* nodeName, int type, bool withKeyId = true) {
  CPropertyNode* k = root->AppendChild(nodeName);
  k->SetInt("type", type);
  if (withKeyId) k->SetText("keyID", u"id-1");
  uint8_t dek[4] = {1, 2, 3, 4};
  k->SetBytes("encDEK", dek, 4);
  if (type == 7) k->SetBytes("challenge", dek, 4);
}

// Covers a nonzero and a zero integer, non-ASCII and empty text, bytes under a backslash path, a
// node with no value, and a flag on an inner node.
static CPropertyNode SampleTree() {
  CPropertyNode root;
  root.SetInt("a/int", 42);
  root.SetInt("a/zero", 0);
  root.SetText("a/text", u"h\u00e9llo");
  root.SetText("empty", u"");
  uint8_t raw[3] = {9, 8, 7};
  root.SetBytes("b\\bytes", raw, 3);
  root.AppendChild("nothing");
  // With false, FindPath does not create anything; "a" already exists from the SetInt calls above.
  root.FindPath("a", false)->SetFlag(0x5A);
  return root;
}

TEST(PropertyStream, WriteReadWriteIsByteIdentical) {
  Bytes first = WriteStream(SampleTree());
  CPropertyNode back;
  CPropertyStreamReader r(first.data(), first.size());
  ASSERT_EQ(r.ReadNode(&back), QX_S_OK);
  // The reader must stop exactly at the end of the stream, with nothing left unread.
  EXPECT_EQ(r.Position(), first.size());
  EXPECT_EQ(WriteStream(back), first);
  EXPECT_EQ(back.GetInt("A/INT", -1), 42);
  EXPECT_EQ(back.GetInt("a/zero", -1), 0);
  EXPECT_EQ(back.GetText("a\\text", u""), u"h\u00e9llo");
  EXPECT_EQ(back.FindPath("a")->Flag(), 0x5A);
  EXPECT_EQ(back.FindPath("b/bytes")->Value().AsBytes().size(), 3u);
  EXPECT_EQ(back.FindPath("empty")->Value().Type(), uint32_t(PROP_TEXT));
}

TEST(PropertyStream, IntegerZeroAndEmptyTextCarryNoData) {
  CPropertyNode n("z");
  n.SetValue(CPropertyValue::FromInt(0));
  Bytes s = WriteStream(n);
  // magic, name length, "z", value word
  ASSERT_EQ(s.size(), 4u + 2 + 1 + 4 + 0 + 1 + 4);
  // The value word follows 4 magic bytes, 2 length bytes and the 1-byte name, so it starts at
  // offset 7; an integer zero is written with top nibble 4, size 0 and no data.
  EXPECT_EQ(LoadLE32(&s[7]), 0x40000000u);
  n.SetValue(CPropertyValue::FromText(u""));
  s = WriteStream(n);
  // Empty text is written the same way: top nibble 2, size 0 and no terminator.
  EXPECT_EQ(LoadLE32(&s[7]), 0x20000000u);
}

// A stream for one childless node with the given value word and data.
static Bytes OneNode(uint32_t magic, uint32_t word, const Bytes& data, bool withTail = true) {
  // Layout: magic, a 2-byte little-endian name length of 1, the name "n", the value word and the
  // data, then, unless withTail is false, a flag byte 0 and a 4-byte child count of 0.
  Bytes s(4);
  StoreLE32(s.data(), magic);
  s.push_back(1);
  s.push_back(0);
  s.push_back('n');
  Bytes w(4);
  StoreLE32(w.data(), word);
  s.insert(s.end(), w.begin(), w.end());
  s.insert(s.end(), data.begin(), data.end());
  if (withTail) {
    s.push_back(0);
    s.insert(s.end(), {0, 0, 0, 0});
  }
  return s;
}

TEST(PropertyStream, ReaderAcceptsAndRejects) {
  // Value words keep the type in the top nibble and the data size in the rest, so 0x40000004 is a
  // 4-byte integer; magic versions 0 and 1 read and version 2 does not, and text must have an even
  // size and end in a zero character, though size 2 is refused even when it holds only that
  // terminator.
  struct Case {
    const char* what;
    Bytes stream;
    bool ok;
  } cases[] = {
      {"version 0", OneNode(0x22140000, 0x40000004, {1, 0, 0, 0}), true},
      {"version 2", OneNode(0x22140002, 0x40000004, {1, 0, 0, 0}), false},
      {"other magic", OneNode(0x22150001, 0, {}), false},
      {"type 6", OneNode(0x22140001, 0x60000000, {}), false},
      {"type 1 size 4", OneNode(0x22140001, 0x10000004, {1, 0, 0, 0}), true},
      {"int size 3", OneNode(0x22140001, 0x40000003, {1, 0, 0}), false},
      {"empty with data", OneNode(0x22140001, 0x00000001, {1}), false},
      {"text size 2", OneNode(0x22140001, 0x20000002, {0, 0}), false},
      {"text odd", OneNode(0x22140001, 0x20000005, {'a', 0, 0, 0, 0}), false},
      {"text unterminated", OneNode(0x22140001, 0x20000004, {'a', 0, 'b', 0}), false},
      {"text ok", OneNode(0x22140001, 0x20000004, {'a', 0, 0, 0}), true},
      {"bytes type 5", OneNode(0x22140001, 0x50000002, {7, 7}), true},
      {"data longer than stream", OneNode(0x22140001, 0x30000100, {1, 2}, false), false},
      {"missing child count", OneNode(0x22140001, 0, {}, false), false},
  };
  for (const Case& c : cases) {
    CPropertyNode n;
    CPropertyStreamReader r(c.stream.data(), c.stream.size());
    EXPECT_EQ(r.ReadNode(&n) == QX_S_OK, c.ok) << c.what;
  }
}

TEST(PropertyStream, EveryTruncationFailsAndNegativeCountMeansNoChildren) {
  Bytes full = WriteStream(SampleTree());
  // Every prefix of a valid stream, the empty one included, must fail to read.
  for (size_t n = 0; n < full.size(); ++n) {
    CPropertyNode node;
    CPropertyStreamReader r(full.data(), n);
    EXPECT_NE(r.ReadNode(&node), QX_S_OK) << n;
  }
  Bytes s = OneNode(0x22140001, 0, {});
  // A child count with the top bit set reads as no children rather than as an error.
  StoreLE32(&s[s.size() - 4], 0x80000000u);
  CPropertyNode node;
  CPropertyStreamReader r(s.data(), s.size());
  EXPECT_EQ(r.ReadNode(&node), QX_S_OK);
  EXPECT_EQ(node.ChildCount(), 0u);
}

TEST(PropertyStream, HugeChildCountAndDeepNestingAreRefused) {
  Bytes s = OneNode(0x22140001, 0, {});
  // A count of 0x7FFFFFFF children is refused outright with QX_E_FAIL.
  StoreLE32(&s[s.size() - 4], 0x7FFFFFFFu);
  CPropertyNode node;
  CPropertyStreamReader r(s.data(), s.size());
  EXPECT_EQ(r.ReadNode(&node), QX_E_FAIL);

  // Builds depth+1 nested nodes, each with child count 1 except the last;
  // nested(kPropertyStreamMaxDepth) reads, while one more level fails.
  auto nested = [](int depth) {
    Bytes out;
    for (int i = 0; i <= depth; ++i) {
      Bytes head = OneNode(0x22140001, 0, {});
      StoreLE32(&head[head.size() - 4], i < depth ? 1 : 0);
      out.insert(out.end(), head.begin(), head.end());
    }
    return out;
  };
  Bytes ok = nested(kPropertyStreamMaxDepth), deep = nested(kPropertyStreamMaxDepth + 1);
  CPropertyNode a, b;
  CPropertyStreamReader ra(ok.data(), ok.size()), rb(deep.data(), deep.size());
  EXPECT_EQ(ra.ReadNode(&a), QX_S_OK);
  EXPECT_EQ(rb.ReadNode(&b), QX_E_FAIL);
  // A null buffer with a nonzero size gives QX_E_POINTER, not an ordinary read failure.
  CPropertyStreamReader missing(nullptr, 5);
  EXPECT_EQ(missing.ReadNode(&a), QX_E_POINTER);
}

TEST(PropertyValue, Conversions) {
  uint8_t b[2] = {200, 1};
  struct Case {
    CPropertyValue v;
    int32_t asInt;
    std::u16string asText;
    size_t bytes;
  } cases[] = {
      {CPropertyValue::FromInt(-7), -7, u"-7", 0},
      {CPropertyValue::FromRaw(PROP_INT, 12, nullptr, 0), 12, u"12", 0},
      {CPropertyValue::FromText(u"2000"), 2000, u"2000", 0},
      {CPropertyValue::FromText(u" 12abc"), 12, u" 12abc", 0},
      {CPropertyValue::FromBytes(b, 2), 200, u"", 2},
      {CPropertyValue::FromBytes(nullptr, 0), 0, u"", 0},
      {CPropertyValue::FromRaw(PROP_BYTES2, 0, b, 2), 0, u"", 2},
      {CPropertyValue(), 0, u"", 0},
  };
  // Text converts to an integer from its leading digits after spaces, so " 12abc" gives 12; bytes
  // {200, 1} give 200, not the 456 a little-endian read of both bytes would give; PROP_BYTES2
  // gives 0; integers and text give text, and bytes give empty text.
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.AsInt(), c.asInt);
    EXPECT_EQ(c.v.AsText(), c.asText);
    EXPECT_EQ(c.v.AsBytes().size(), c.bytes);
  }
}

TEST(PropertyNode, PathsCreateAtTheEndAndMatchAnyCase) {
  CPropertyNode root;
  root.AppendChild("first");
  root.SetInt("Parameters/userSID", 1);
  // Setting a path that does not exist appends its node after the existing children, so
  // "Parameters" lands at index 1.
  EXPECT_EQ(root.ChildCount(), 2u);
  EXPECT_EQ(root.Child(1)->Name(), "Parameters");
  // The same path, in another case and with a backslash, updates the existing node instead of
  // adding a new one.
  root.SetInt("parameters\\USERSID", 2);
  EXPECT_EQ(root.ChildCount(), 2u);
  EXPECT_EQ(root.GetInt("PARAMETERS/usersid", 0), 2);
  // By default FindPath does not create missing nodes.
  EXPECT_EQ(root.FindPath("parameters/other"), nullptr);
}

TEST(BlobScrambler, StartStateMatchesTheDocumentedValue) {
  // Scrambling zeros yields the start state itself in the first 16 bytes.
  uint8_t zeros[16] = {}, check[16];
  // Scrambling in place turns the zeros into the start state; the check output is not used here.
  QxBlobScramble(BLOB_SCRAMBLE, zeros, 16, check);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", zeros[i]);
  // The documented value is read from docs/formats.md under QVF_SOURCE_DIR; the test is skipped
  // when the variable is unset or the file cannot be read.
  const char* src = std::getenv("QVF_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "QVF_SOURCE_DIR not set";
  std::ifstream f(std::string(src) + "/docs/formats.md");
  if (!f) GTEST_SKIP() << "docs/formats.md not readable";
  std::string line;
  bool found = false;
  while (std::getline(f, line)) {
    std::string lower = line;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Only lines that mention the scrambler, in any case, are searched.
    if (lower.find("scrambler") == std::string::npos) continue;
    // The 32 hex digits on the line.
    size_t run = 0;
    // The loop runs to lower.size() inclusive, so a hex run that ends the line is still checked;
    // only runs of exactly 32 digits are compared.
    for (size_t i = 0; i <= lower.size(); ++i) {
      if (i < lower.size() && std::isxdigit(static_cast<unsigned char>(lower[i]))) {
        ++run;
        continue;
      }
      if (run == 32) {
        EXPECT_EQ(lower.substr(i - 32, 32), std::string(hex));
        found = true;
      }
      run = 0;
    }
  }
  EXPECT_TRUE(found) << "no scrambler start state in docs/formats.md";
}

TEST(BlobScrambler, UnscrambleInvertsAndCheckStatesAgree) {
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  Bytes s = data;
  uint8_t c1[16], c2[16];
  QxBlobScramble(BLOB_SCRAMBLE, s.data(), s.size(), c1);
  EXPECT_NE(s, data);
  QxBlobScramble(BLOB_UNSCRAMBLE, s.data(), s.size(), c2);
  EXPECT_EQ(s, data);
  // Scrambling and unscrambling the same data produce the same 16-byte check state, in either
  // direction.
  EXPECT_EQ(0, std::memcmp(c1, c2, 16));
}

static Bytes GoodBlobBody(const char* kek = "KEK", int type = 1) {
  CPropertyNode root;
  AddRecordNode(&root, kek, type);
  root.SetText("EID", u"E-1");
  root.SetText("EncryptionAlgorithm", u"AES");
  return WriteStream(root);
}

TEST(KeyBlob, CheckStateMismatchInOneBitIsRejected) {
  Bytes blob = ScrambleBlob(GoodBlobBody());
  CKeyBlob kb;
  ASSERT_TRUE(kb.Load(blob.data(), blob.size()));
  EXPECT_EQ(kb.Eid(), u"E-1");
  // Flips the last and first bytes of the check state and one byte of the body; each must fail,
  // and a failed Load leaves no records even though the same object loaded before.
  for (size_t pos : {blob.size() - 1, blob.size() - 16, size_t(3)}) {
    Bytes bad = blob;
    bad[pos] ^= 0x01;
    EXPECT_FALSE(kb.Load(bad.data(), bad.size())) << pos;
    EXPECT_EQ(kb.RecordCount(), 0u);
  }
  // Fewer than 16 bytes cannot even hold the check state.
  EXPECT_FALSE(kb.Load(blob.data(), 15));
  // 16 bytes: an empty body whose check state is right, but nothing parses.
  Bytes empty(16);
  // nullptr with length 0 gives the check state of an empty body.
  QxBlobScramble(BLOB_SCRAMBLE, nullptr, 0, empty.data());
  EXPECT_FALSE(kb.Load(empty.data(), empty.size()));
}

TEST(KeyBlob, BadRecordsAreDroppedGoodOnesLoad) {
  CPropertyNode onlyBad;
  AddRecordNode(&onlyBad, "KEK", 1, false);  // no keyID
  AddRecordNode(&onlyBad, "KEK", 3);         // invalid type
  Bytes b1 = ScrambleBlob(WriteStream(onlyBad));
  CKeyBlob kb;
  // A blob whose records are all dropped fails to load as a whole.
  EXPECT_FALSE(kb.Load(b1.data(), b1.size()));

  CPropertyNode mixed = onlyBad;
  AddRecordNode(&mixed, "kek2", 8);  // small letters still name a record node
  // Records are read only from nodes named like KEK or KEK2; "Other" is ignored even though its
  // record is valid.
  AddRecordNode(&mixed, "Other", 1);
  Bytes b2 = ScrambleBlob(WriteStream(mixed));
  ASSERT_TRUE(kb.Load(b2.data(), b2.size()));
  ASSERT_EQ(kb.RecordCount(), 1u);
  EXPECT_EQ(kb.RecordType(0), 8);
  EXPECT_EQ(kb.Record(0).keyID, "id-1");
  // Dropping bad records does not mark the blob for rewrite.
  EXPECT_FALSE(kb.NeedsRewrite());
}

TEST(KeyBlob, ChallengeRecordUnderKekIsMovedToKek2) {
  Bytes blob = ScrambleBlob(GoodBlobBody("KEK", 7));
  CKeyBlob kb;
  ASSERT_TRUE(kb.Load(blob.data(), blob.size()));
  // A challenge record under KEK is accepted but marks the blob for rewrite; Serialize writes it
  // under KEK2 and clears the mark.
  EXPECT_TRUE(kb.NeedsRewrite());
  QxSecureBytes out;
  ASSERT_TRUE(kb.Serialize(&out));
  EXPECT_FALSE(kb.NeedsRewrite());
  // The serialized blob ends in the 16-byte check state; the body before it is unscrambled in
  // place so its tree can be read.
  Bytes body(out.begin(), out.end() - 16);
  uint8_t check[16];
  QxBlobScramble(BLOB_UNSCRAMBLE, body.data(), body.size(), check);
  CPropertyNode root;
  CPropertyStreamReader r(body.data(), body.size());
  ASSERT_EQ(r.ReadNode(&root), QX_S_OK);
  EXPECT_EQ(root.Child(0)->Name(), "KEK2");
  EXPECT_EQ(root.FindChild("KEK"), nullptr);
  CKeyBlob again;
  ASSERT_TRUE(again.Load(out.data(), out.size()));
  EXPECT_FALSE(again.NeedsRewrite());
}

TEST(KeyBlob, PwdIterationsDefaultAndTextForm) {
  CPropertyNode root;
  AddRecordNode(&root, "KEK", 1);
  AddRecordNode(&root, "KEK", 1);
  // Stored as text rather than as an integer, it still reads as 2000.
  root.Child(1)->SetText("pwdIterations", u"2000");
  Bytes blob = ScrambleBlob(WriteStream(root));
  CKeyBlob kb;
  ASSERT_TRUE(kb.Load(blob.data(), blob.size()));
  // A record without pwdIterations gets 1000, and one without HashAlgo gets an empty name.
  EXPECT_EQ(kb.Record(0).pwdIterations, 1000);
  EXPECT_EQ(kb.Record(1).pwdIterations, 2000);
  EXPECT_TRUE(kb.Record(0).HashAlgo.empty());
}

// A password record's iteration count up to the documented ceiling loads;
// one beyond it makes the whole blob damaged (it would hold the unlock for
// hours), whatever other records remain.
TEST(KeyBlob, PwdIterationsBeyondTheCeilingMakeTheBlobDamaged) {
  struct Case {
    int type;
    int32_t iterations;
    bool loads;
  } cases[] = {
      {1, 10000, true},       {1, 10000000, true}, {1, 10000001, false},
      {8, 10000001, false},   {1, 0x7FFFFFFF, false},
  };
  for (const Case& c : cases) {
    CPropertyNode root;
    // A valid challenge record is present in every case, so a failure shows that a single
    // over-limit password record rejects the blob on its own.
    AddRecordNode(&root, "KEK2", 7);
    AddRecordNode(&root, "KEK", c.type);
    // The limit of 10000000 is inclusive and holds for both password kinds, 1 and 8.
    root.Child(1)->SetInt("pwdIterations", c.iterations);
    Bytes blob = ScrambleBlob(WriteStream(root));
    CKeyBlob kb;
    EXPECT_EQ(kb.Load(blob.data(), blob.size()), c.loads) << c.type << " " << c.iterations;
  }
}

TEST(KeyBlob, SerializeLoadSerializeIsByteIdentical) {
  CKeyBlob kb;
  KeyRecord r1;
  r1.type = 1;
  r1.keyID = "k";
  r1.HashAlgo = "SHA-256";
  r1.pwdIterations = 0;  // written with no data, read back as 0
  r1.pwdSalt.assign(32, 0x11);
  r1.pwdCheck.assign(32, 0x22);
  r1.pwdCheckSalt.assign(32, 0x33);
  r1.encDEK.assign(40, 0x44);
  KeyRecord r4;
  r4.type = 4;
  r4.keyID = "k";
  r4.userName = u"alice";
  r4.userSID = u"S-1-5-21";
  KeyRecord r7;
  r7.type = 7;
  r7.keyID = "k";
  r7.challenge.assign(8, 0x55);
  r7.encDEK.assign(40, 0x66);
  KeyRecord r6;
  r6.type = 6;
  r6.keyID = "k";
  r6.encDEK.assign(32, 0x77);
  // Records keep their insertion order, so indexes 0 to 3 below are r1, r4, r7 and r6.
  for (KeyRecord* r : {&r1, &r4, &r7, &r6}) kb.AddRecord(*r);
  kb.SetEid(u"EID-9");
  uint8_t log[32] = {1};
  kb.SetExtraValue(QX_EXTRA_AESLOG_DATA, log, 32);
  QxSecureBytes first, second;
  ASSERT_TRUE(kb.Serialize(&first));
  CKeyBlob back;
  ASSERT_TRUE(back.Load(first.data(), first.size()));
  ASSERT_EQ(back.RecordCount(), 4u);
  EXPECT_EQ(back.Record(0).pwdIterations, 0);
  EXPECT_EQ(back.Record(1).userName, u"alice");
  EXPECT_EQ(back.Record(2).challenge.size(), 8u);
  ASSERT_TRUE(back.Serialize(&second));
  // Load followed by Serialize reproduces the first serialization byte for byte.
  EXPECT_EQ(first, second);

  KeyRecord bad;
  bad.type = 5;
  back.AddRecord(bad);
  // Adding a type 5 record makes the whole serialization fail.
  EXPECT_FALSE(back.Serialize(&second));
}

TEST(KeyBlob, ExtraValuesSetReplaceRemove) {
  Bytes blob = ScrambleBlob(GoodBlobBody());
  CKeyBlob kb;
  ASSERT_TRUE(kb.Load(blob.data(), blob.size()));
  QxSecureBytes v;
  EXPECT_FALSE(kb.GetExtraValue(QX_EXTRA_PWD_FAILURES, &v));
  uint8_t four[4] = {2, 0, 0, 0};
  kb.SetExtraValue(QX_EXTRA_PWD_FAILURES, four, 4);
  EXPECT_TRUE(kb.NeedsRewrite());
  four[0] = 3;
  // The lower-case name reaches the same value: it is replaced, not added, so Extra keeps one
  // child.
  kb.SetExtraValue("pwdfailures", four, 4);
  ASSERT_TRUE(kb.GetExtraValue(QX_EXTRA_PWD_FAILURES, &v));
  EXPECT_EQ(v[0], 3);
  EXPECT_EQ(kb.Extra()->ChildCount(), 1u);

  QxSecureBytes withExtra;
  ASSERT_TRUE(kb.Serialize(&withExtra));
  // A null, zero-length value removes the entry, and the removal also marks the blob for rewrite.
  kb.SetExtraValue(QX_EXTRA_PWD_FAILURES, nullptr, 0);
  EXPECT_TRUE(kb.NeedsRewrite());
  EXPECT_FALSE(kb.GetExtraValue(QX_EXTRA_PWD_FAILURES, &v));
  QxSecureBytes without;
  ASSERT_TRUE(kb.Serialize(&without));
  // Without children the Extra node is not written: same bytes as the blob
  // that never had one.
  CKeyBlob plain;
  ASSERT_TRUE(plain.Load(blob.data(), blob.size()));
  QxSecureBytes plainOut;
  ASSERT_TRUE(plain.Serialize(&plainOut));
  EXPECT_EQ(without, plainOut);
  EXPECT_GT(withExtra.size(), without.size());
}
