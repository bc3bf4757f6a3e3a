// Our declarations of the Security framework's keychain subset that the macOS code (and its fake)
// uses, written from Apple's documentation (developer.apple.com/documentation/security, "Keychain
// Items" and "Security Framework Result Codes"), with the constants' real values, for compiling
// the macOS sources on other systems. On a Mac the real framework header is used instead.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <MacTypes.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque references, released with CFRelease.
typedef struct OpaqueSecKeychainRef* SecKeychainRef;
typedef struct OpaqueSecKeychainItemRef* SecKeychainItemRef;

// The preference domains whose default keychain SecKeychainCopyDomainDefault gives.
enum SecPreferencesDomain : int {
  kSecPreferencesDomainUser = 0,
  kSecPreferencesDomainSystem = 1,
  kSecPreferencesDomainCommon = 2,
  kSecPreferencesDomainDynamic = 3,
};

typedef FourCharCode SecKeychainAttrType;
typedef struct SecKeychainAttribute {
  SecKeychainAttrType tag;
  UInt32 length;
  void* data;
} SecKeychainAttribute;
typedef struct SecKeychainAttributeList {
  UInt32 count;
  SecKeychainAttribute* attr;
} SecKeychainAttributeList;

// Result codes.
enum : OSStatus {
  errSecSuccess = 0,
  errSecUserCanceled = -128,             // the user cancelled the operation (an unlock prompt)
  errSecAuthFailed = -25293,             // the user name or passphrase was not correct
  errSecNoSuchKeychain = -25294,         // the keychain does not exist
  errSecDuplicateItem = -25299,          // the item already exists
  errSecItemNotFound = -25300,           // the item cannot be found
  errSecInteractionNotAllowed = -25308,  // user interaction is not allowed
};

OSStatus SecKeychainCopyDomainDefault(SecPreferencesDomain domain, SecKeychainRef* keychain);

// Finds the first generic password with the service and account; the data (when asked for) is
// freed with SecKeychainItemFreeContent, the item with CFRelease.
OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength,
                                        const char* serviceName, UInt32 accountNameLength,
                                        const char* accountName, UInt32* passwordLength,
                                        void** passwordData, SecKeychainItemRef* itemRef);

OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength,
                                       const char* serviceName, UInt32 accountNameLength,
                                       const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef);

// With a NULL attribute list only the item's data is replaced.
OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef itemRef,
                                                const SecKeychainAttributeList* attrList,
                                                UInt32 length, const void* data);

OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef);

OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data);

#ifdef __cplusplus
}
#endif
