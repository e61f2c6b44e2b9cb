// Minimal stand-in for the object base of the event records and its
// class-description interface.  A build against the real framework replaces
// this whole folder.
#ifndef VU_PLATFORM_TOBJECT_H
#define VU_PLATFORM_TOBJECT_H

#include <cstddef>
#include <string>
#include <vector>

// Description of a record class: its name is all the stand-in knows.
class TClass {
public:
  explicit TClass(const char* name) : fName(name) {}
  const char* GetName() const { return fName.c_str(); }

private:
  std::string fName;
};

// Visitor handed every data member of a record by ShowMembers().
class TMemberInspector {
public:
  virtual ~TMemberInspector() = default;
  virtual void Inspect(const TClass& owner, const char* name, const void* address) = 0;
};

// Byte buffer that a record's Streamer() writes to or reads from.  The
// stand-in records carry no I/O dictionaries; their Streamer() is a no-op.
class TBuffer {
public:
  enum EMode { kRead, kWrite };
  explicit TBuffer(EMode mode) : fMode(mode) {}
  bool IsReading() const { return fMode == kRead; }
  bool IsWriting() const { return fMode == kWrite; }
  std::vector<char>& Bytes() { return fBytes; }

private:
  EMode fMode;
  std::vector<char> fBytes;
};

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject();

  virtual const TClass* IsA() const;
  virtual void ShowMembers(TMemberInspector& inspector) const;
  virtual void Streamer(TBuffer& buffer);
};

// Version code of the framework these records stand in for: major, minor and
// patch packed one per byte (5.34/37).
constexpr int kRootVersionCode = 336421;

// Built once per library unit at load time with the version the unit was
// compiled for; warns on standard error when that differs from the
// framework's own.
class TVersionCheck {
public:
  explicit TVersionCheck(int versionCode);
};

#endif
