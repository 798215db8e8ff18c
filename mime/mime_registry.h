#pragma once
// The process-wide registry of coders, field coders and body-part classes. Its tables hold the
// default registrations from first use on; registering is not safe against concurrent readers.

#include <string>

class CMimeCodeBase;
class CFieldCodeBase;
class CMimeBody;

class CMimeRegistry {
public:
    using CoderFactory = CMimeCodeBase* (*)();
    using FieldCoderFactory = CFieldCodeBase* (*)();
    using BodyPartFactory = CMimeBody* (*)();

    // Remove every entry of that name (without case), then add the pair unless factory is null.
    static void RegisterCoder(const char* name, CoderFactory factory);
    static void RegisterFieldCoder(const char* name, FieldCoderFactory factory);
    static void RegisterMediaType(const char* name, BodyPartFactory factory);

    // New objects owned by the caller; never null.
    static CMimeCodeBase* CreateCoder(const char* transferEncoding);
    static CFieldCodeBase* CreateFieldCoder(const char* fieldName);
    static CMimeBody* CreateBodyPart(const char* mainType);

    static void SetAutoFolding(bool flag);
    static bool GetAutoFolding();
    static std::string GetDefaultCharset();
};
