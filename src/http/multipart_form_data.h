// Builds a multipart/form-data body in memory from text fields and files, with the matching
// content type and a random boundary. One generator per body: add the parts, then Generate
// once; the stream it returns belongs to the caller.
#pragma once

#include <memory>

#include "core/base/weak_reference.h"
#include "core/base/io/streams.h"

namespace taskelo {

class IMultipartFormDataGenerator : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMultipartFormDataGenerator)
  TASKELO_INTERFACE_GUID("{9FB16CA8-0855-49DA-9DFC-BD67456D0A6E}")
  // "multipart/form-data; boundary=" and the boundary.
  virtual String GetContentType() const = 0;
  virtual String GetBoundary() const = 0;
  virtual void AddField(const String& name, const String& value) = 0;
  // Raises EArgumentException "File not found: <path>" when there is no such file.
  virtual void AddFile(const String& fieldName, const String& filePath, const String& contentType) = 0;
  // Copies the whole stream (from its start); the stream stays the caller's. An empty content
  // type is looked up from the file name's extension.
  virtual void AddStream(const String& fieldName, TStream& stream, const String& fileName,
                         const String& contentType) = 0;
  // Writes the closing delimiter and hands the body, positioned at its start, to the caller.
  // Raises EInvalidOperation when called twice.
  virtual std::unique_ptr<TStream> Generate() = 0;
};

class TMultipartFormData : public TInterfacedObject, public virtual IMultipartFormDataGenerator {
 public:
  TMultipartFormData();

  String GetContentType() const override { return u"multipart/form-data; boundary=" + FBoundary; }
  String GetBoundary() const override { return FBoundary; }
  void AddField(const String& name, const String& value) override;
  void AddFile(const String& fieldName, const String& filePath, const String& contentType) override;
  void AddStream(const String& fieldName, TStream& stream, const String& fileName, const String& contentType) override;
  std::unique_ptr<TStream> Generate() override;

  // The content type for a file name's extension (lower-cased, with its dot), or
  // "application/octet-stream".
  static String GetMimeType(const String& fileName);

 private:
  static String GenerateBoundary();
  void WriteLine(const String& text);
  void WriteText(const String& text);
  void StartPart();
  TMemoryStream& Data();

  std::unique_ptr<TMemoryStream> FDataStream;
  const String FBoundary;
  bool FHasParts = false;
};

class TMultipartFormDataFactory {
 public:
  static std::shared_ptr<IMultipartFormDataGenerator> Create();
};

}  // namespace taskelo
