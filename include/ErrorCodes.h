#pragma once
// Every error code of the system's own failures, in one place. A code is
// 0xE7 in the high byte and its area in the next one; each code has exactly
// one name here, and every deliverable takes its codes from this header.
// Windows error numbers (layers made by MakeSystemError) live in plat/error.h.
#include <cstdint>

// ---- 0x21: general failures, cancellation, Windows errors ------------------
// AddLayer: take the newest layer's code. Also the base of the area.
constexpr uint32_t ERROR_SAME_CODE = 0xE7210000;
// Unspecified failure: failed assertions, misuse of an object, a face of
// another interface read from a marshalled stream, an unknown remote method.
constexpr uint32_t ERROR_GENERAL = 0xE7210001;
constexpr uint32_t ERROR_CANCELLED = 0xE7210002;  // the user cancelled

// ---- 0x22: property bags -----------------------------------------------------
constexpr uint32_t ERROR_PROPERTY_TYPE = 0xE7220001;
constexpr uint32_t ERROR_PROPERTY_MISSING = 0xE7220002;
constexpr uint32_t ERROR_PROPERTY_LOCATION = 0xE7220003;
constexpr uint32_t ERROR_PROPERTY_ACCESS = 0xE7220004;
constexpr uint32_t ERROR_PROPERTY_DATA = 0xE7220005;

// ---- 0x23: the class manager -------------------------------------------------
constexpr uint32_t ERROR_CLASS_NOT_REGISTERED = 0xE7230001;
constexpr uint32_t ERROR_FACE_NOT_SUPPORTED = 0xE7230002;  // "The interface '%1' is not supported."
constexpr uint32_t ERROR_NO_CLASSES = 0xE7230003;
constexpr uint32_t ERROR_PATH_INVALID = 0xE7230004;
constexpr uint32_t ERROR_PATH_MISSING = 0xE7230005;

// ---- 0x24: archives and marshalling -----------------------------------------
// "End of data reached ...": also a marshalled stream without the next face.
constexpr uint32_t ERROR_ARCHIVE_END_OF_DATA = 0xE7240001;
constexpr uint32_t ERROR_ARCHIVE_INVALID = 0xE7240002;  // "The data are not valid ..."

// ---- 0x2B: server passports --------------------------------------------------
constexpr uint32_t ERROR_PASSPORT_NOT_PROVIDED = 0xE72B0001;  // operation not provided (empty text)
constexpr uint32_t ERROR_PASSPORT_NOT_CACHED = 0xE72B0002;    // "User is not cached on this computer."
constexpr uint32_t ERROR_PASSPORT_PRESENT = 0xE72B0003;       // the token already holds a passport
constexpr uint32_t ERROR_PASSPORT_NOT_POSSIBLE =
    0xE72B0004;  // refused: "Access denied.", "... initializing ..."
constexpr uint32_t ERROR_PASSPORT_OBJECT_DELETED = 0xE72B0005;  // "Object was deleted."
// "Requested operation is not possible."
constexpr uint32_t ERROR_PASSPORT_OPERATION_NOT_POSSIBLE = 0xE72B0006;
constexpr uint32_t ERROR_PASSPORT_MODE_ONLY = 0xE72B0007;  // object accessible only in user / officer mode
constexpr uint32_t ERROR_PASSPORT_CANNOT_MODIFY = 0xE72B0008;   // "Cannot modify this object."
constexpr uint32_t ERROR_PASSPORT_MODE = 0xE72B0009;            // "Operation not allowed in this mode."
constexpr uint32_t ERROR_PASSPORT_STATE = 0xE72B000A;           // "Passport is in wrong state."
constexpr uint32_t ERROR_PASSPORT_IMPERSONATE = 0xE72B000B;     // "Logon impersonate failed."
constexpr uint32_t ERROR_PASSPORT_CONSTANT = 0xE72B000C;        // "Object property is constant."
constexpr uint32_t ERROR_PASSPORT_WRONG_KEY = 0xE72B000D;       // "Data is encrypted with different key."
constexpr uint32_t ERROR_PASSPORT_NOT_PROVED = 0xE72B000F;      // no connection, wrong password or finger
constexpr uint32_t ERROR_PASSPORT_USER_NAME = 0xE72B0010;       // invalid user or database name
constexpr uint32_t ERROR_PASSPORT_REGISTRY = 0xE72B0012;        // "Cannot process registry data."
constexpr uint32_t ERROR_PASSPORT_WRONG_OPERATOR = 0xE72B0013;  // "Wrong operator used."
// Object templates: an attribute that must be given, must not be given, has
// the wrong type, cannot be changed, cannot be read out, is missing.
constexpr uint32_t ERROR_PASSPORT_ATTRIBUTE_REQUIRED = 0xE72B0014;
constexpr uint32_t ERROR_PASSPORT_ATTRIBUTE_NOT_ALLOWED = 0xE72B0015;
constexpr uint32_t ERROR_PASSPORT_ATTRIBUTE_TYPE = 0xE72B0016;
constexpr uint32_t ERROR_PASSPORT_ATTRIBUTE_READ_ONLY = 0xE72B0017;
constexpr uint32_t ERROR_PASSPORT_NOT_EXTRACTABLE = 0xE72B0018;
// "Attribute is not present in this object."
constexpr uint32_t ERROR_PASSPORT_ATTRIBUTE_MISSING = 0xE72B0019;
constexpr uint32_t ERROR_PASSPORT_READ_ONLY = 0xE72B001A;      // "This configuration is read-only."
constexpr uint32_t ERROR_PASSPORT_UNSUPPORTED = 0xE72B001B;    // "Operation is not supported. (%s)"
constexpr uint32_t ERROR_PASSPORT_CUSTOM_BUTTON = 0xE72B001C;  // the caller's custom button was pressed
// The enrolment wizard's end that is no failure (the passport tab goes on).
constexpr uint32_t ERROR_PASSPORT_ENROLMENT_ENDED = 0xE72B001E;

// ---- 0x2C: the SSL remote protocol ------------------------------------------
constexpr uint32_t ERROR_SSL_PROTOCOL = 0xE72C0004;    // bindings
constexpr uint32_t ERROR_SSL_VERSION = 0xE72C0005;     // version message
constexpr uint32_t ERROR_SSL_CONNECTION = 0xE72C0007;  // connections
constexpr uint32_t ERROR_SSL_PORTS = 0xE72C0009;       // port list
constexpr uint32_t ERROR_SSL_SOCKETS = 0xE72C0015;     // socket layer
constexpr uint32_t ERROR_SSL_LIBRARY = 0xE72C0016;     // SSL layer and credentials
// The server's certificate is refused: not the pinned one, not chained to
// the configured anchors, or a key too weak.
constexpr uint32_t ERROR_SSL_SERVER_UNTRUSTED = 0xE72C0020;

// ---- 0x2D: threads -----------------------------------------------------------
constexpr uint32_t ERROR_THREAD_FAILURE = 0xE72D0001;
constexpr uint32_t ERROR_THREAD_INTERRUPTED = 0xE72D0002;

// ---- 0x30: crypto ------------------------------------------------------------
constexpr uint32_t ERROR_CRYPTO_MECH_UNSUPPORTED = 0xE7300001;
constexpr uint32_t ERROR_CRYPTO_KEY_UNINITIALIZED = 0xE7300003;
constexpr uint32_t ERROR_CRYPTO_DIGEST_NOT_INIT = 0xE7300004;
constexpr uint32_t ERROR_CRYPTO_BAD_KEY_FORMAT = 0xE7300005;
constexpr uint32_t ERROR_CRYPTO_ENCRYPTION = 0xE7300006;
constexpr uint32_t ERROR_CRYPTO_DECRYPTION = 0xE7300007;
constexpr uint32_t ERROR_CRYPTO_SIGNING = 0xE7300008;
constexpr uint32_t ERROR_CRYPTO_VERIFICATION = 0xE7300009;
constexpr uint32_t ERROR_CRYPTO_OP_NOT_INIT = 0xE730000A;
constexpr uint32_t ERROR_CRYPTO_RAND_NOT_SEEDED = 0xE730000B;
constexpr uint32_t ERROR_CRYPTO_ASYM_GENERATE = 0xE7300010;
constexpr uint32_t ERROR_CRYPTO_ASYM_IMPORT = 0xE7300012;
constexpr uint32_t ERROR_CRYPTO_ASYM_IMPORT_ATTR = 0xE7300013;
constexpr uint32_t ERROR_CRYPTO_ASYM_EXPORT = 0xE7300014;
constexpr uint32_t ERROR_CRYPTO_ASYM_EXPORT_ATTR = 0xE7300015;
constexpr uint32_t ERROR_CRYPTO_SYM_GENERATE = 0xE7300020;
constexpr uint32_t ERROR_CRYPTO_SYM_DERIVE = 0xE7300021;
constexpr uint32_t ERROR_CRYPTO_SYM_IMPORT = 0xE7300022;
constexpr uint32_t ERROR_CRYPTO_SYM_IMPORT_ATTR = 0xE7300023;
constexpr uint32_t ERROR_CRYPTO_SYM_EXPORT = 0xE7300024;
constexpr uint32_t ERROR_CRYPTO_SYM_EXPORT_ATTR = 0xE7300025;
constexpr uint32_t ERROR_CRYPTO_ENC_INIT = 0xE7300040;
constexpr uint32_t ERROR_CRYPTO_ENC_STEP = 0xE7300041;
constexpr uint32_t ERROR_CRYPTO_ENC_FINAL = 0xE7300042;
constexpr uint32_t ERROR_CRYPTO_DEC_INIT = 0xE7300043;
constexpr uint32_t ERROR_CRYPTO_DEC_STEP = 0xE7300044;
constexpr uint32_t ERROR_CRYPTO_DEC_FINAL = 0xE7300045;
constexpr uint32_t ERROR_CRYPTO_BAD_IV = 0xE7300046;
constexpr uint32_t ERROR_CRYPTO_LIB_ENC_INIT = 0xE7300047;
constexpr uint32_t ERROR_CRYPTO_LIB_ENC_STEP = 0xE7300048;
constexpr uint32_t ERROR_CRYPTO_LIB_ENC_FINAL = 0xE7300049;
constexpr uint32_t ERROR_CRYPTO_LIB_DEC_INIT = 0xE730004A;
constexpr uint32_t ERROR_CRYPTO_LIB_DEC_STEP = 0xE730004B;
constexpr uint32_t ERROR_CRYPTO_LIB_DEC_FINAL = 0xE730004C;
constexpr uint32_t ERROR_CRYPTO_DIGEST_INIT = 0xE7300050;
constexpr uint32_t ERROR_CRYPTO_DIGEST_UPDATE = 0xE7300051;
constexpr uint32_t ERROR_CRYPTO_DIGEST_FINAL = 0xE7300052;
constexpr uint32_t ERROR_CRYPTO_SIGN_INIT = 0xE7300060;
constexpr uint32_t ERROR_CRYPTO_SIGN_UPDATE = 0xE7300061;
constexpr uint32_t ERROR_CRYPTO_SIGN_FINAL = 0xE7300062;
constexpr uint32_t ERROR_CRYPTO_VERIFY_INIT = 0xE7300063;
constexpr uint32_t ERROR_CRYPTO_VERIFY_UPDATE = 0xE7300064;
constexpr uint32_t ERROR_CRYPTO_VERIFY_FINAL = 0xE7300065;
constexpr uint32_t ERROR_CRYPTO_DEFAULT_FORMAT = 0xE73000A0;
constexpr uint32_t ERROR_CRYPTO_KEY_LENGTH = 0xE73000A1;
constexpr uint32_t ERROR_CRYPTO_MECH_INFO = 0xE73000A2;
constexpr uint32_t ERROR_CRYPTO_RSA_GENERATE = 0xE7300101;
constexpr uint32_t ERROR_CRYPTO_RSA_EXPORT = 0xE7300102;
constexpr uint32_t ERROR_CRYPTO_RSA_IMPORT = 0xE7300103;
constexpr uint32_t ERROR_CRYPTO_RSA_ENCRYPT = 0xE7300104;
constexpr uint32_t ERROR_CRYPTO_RSA_DECRYPT = 0xE7300105;
constexpr uint32_t ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH = 0xE7300901;

// ---- 0x31: biometrics --------------------------------------------------------
constexpr uint32_t ERROR_MATCHALG = 0xE7310004;  // the matching algorithm component
// The biometric device module (sensordev).
constexpr uint32_t ERROR_TEMPLATE_NOT_FOUND = 0xE7310003;  // "Template was not found in the template set."
constexpr uint32_t ERROR_TERMINAL_SERVICES = 0xE7310006;   // "Terminal Services are not available ..."
constexpr uint32_t ERROR_IMPORT_FORMAT = 0xE731000A;       // "Unknown format of import data."
constexpr uint32_t ERROR_TEMPLATE_TYPE = 0xE731000B;       // "The operation is not supported ..."
constexpr uint32_t ERROR_ENROLL_TOO_MANY = 0xE731000C;     // "Attempt to store too many templates ..."
constexpr uint32_t ERROR_ENROLL_TOO_FEW = 0xE731000D;      // "There is not enough templates stored ..."
constexpr uint32_t ERROR_POWER_ON_DEVICE = 0xE731000E;     // "Power-on security device error."
constexpr uint32_t ERROR_POWER_ON_DELETE = 0xE731000F;     // "Error in deleting template from Power-on ..."
constexpr uint32_t ERROR_MATCH_GRABBED = 0xE7310011;       // "Error in matching template created from ..."
constexpr uint32_t ERROR_MATCH_POWER_ON = 0xE7310012;      // "Error in matching template read from ..."
constexpr uint32_t ERROR_NO_EDIT_TEMPLATE_SET =
    0xE7310010;  // "No template set for editing has been specified."
constexpr uint32_t ERROR_NO_BIOMETRIC_DEVICE = 0xE73103E8;  // "No biometric device is configured."

// ---- 0x32: wizards -----------------------------------------------------------
constexpr uint32_t ERROR_WIZARD_NO_PAGE = 0xE7320002;  // "There is no page in current wizard."

// ---- 0x37: versions of stored data ------------------------------------------
constexpr uint32_t ERROR_INCOMPATIBLE_VERSION = 0xE7370001;

// ---- 0x3A: the biometric wizards ----------------------------------------------
constexpr uint32_t ERROR_NO_FINGER_SERVANT = 0xE73A0001;  // "Finger edit servant was not set prior to ..."

// ---- 0x3E: ASN.1 -------------------------------------------------------------
constexpr uint32_t ERROR_ASN1_BAD_ENCODING = 0xE73E0002;
constexpr uint32_t ERROR_ASN1_END = 0xE73E0003;
constexpr uint32_t ERROR_ASN1_STRING_TYPE = 0xE73E0004;
constexpr uint32_t ERROR_ASN1_BAD_OID = 0xE73E0015;
constexpr uint32_t ERROR_ASN1_TO_UNICODE = 0xE73E0018;
constexpr uint32_t ERROR_ASN1_TO_UTF8 = 0xE73E0019;
constexpr uint32_t ERROR_ASN1_BAD_CHAR = 0xE73E001B;

// ---- 0x40: values ------------------------------------------------------------
constexpr uint32_t ERROR_VALUE_TYPE = 0xE7400001;

// ---- 0x43: dates -------------------------------------------------------------
constexpr uint32_t ERROR_DATE_CONVERSION = 0xE7430002;
constexpr uint32_t ERROR_DATE_CREATING = 0xE743000A;
constexpr uint32_t ERROR_DATE_DIFF_CREATING = 0xE743000B;
constexpr uint32_t ERROR_DATE_TOO_HIGH = 0xE743000D;
constexpr uint32_t ERROR_DATE_INVALID = 0xE743000E;
constexpr uint32_t ERROR_DATE_BAD_FORMAT = 0xE743000F;

// ---- 0x4C: the token server ---------------------------------------------------
constexpr uint32_t ERROR_TOKEN_SESSION_REFUSED = 0xE74C0003;  // the server opens no session: a load ends
constexpr uint32_t ERROR_TOKEN_USER_REMOVED = 0xE74C0008;     // the user is gone from the server

// ---- 0x99: the suite's own components ----------------------------------------
constexpr uint32_t ERROR_EVENTLOG_NAME = 0xE7990101;  // event log name refused
// The configuration manager (suite/config).
constexpr uint32_t ERROR_CONFIG_PATH = 0xE7990201;       // path not valid
constexpr uint32_t ERROR_CONFIG_NOT_FOUND = 0xE7990202;  // no such node
constexpr uint32_t ERROR_CONFIG_DATA = 0xE7990203;       // stored node damaged
constexpr uint32_t ERROR_CONFIG_STORE = 0xE7990204;      // the registry store refused or failed
constexpr uint32_t ERROR_CONFIG_NO_CLASS = 0xE7990205;   // node names no class
constexpr uint32_t ERROR_CONFIG_ENCODING = 0xE7990206;   // Encode/Decode refused the text

// The simulated sensor (sensor.so, fmsensor).
constexpr uint32_t ERROR_SENSOR_NOT_CONNECTED = 0xE7990301;  // the sensor is pulled out
constexpr uint32_t ERROR_SENSOR_INPUT = 0xE7990302;          // an image or the sensor's state refused
constexpr uint32_t ERROR_SENSOR_STORE = 0xE7990303;          // the power-on store cannot be read or written
constexpr uint32_t ERROR_SENSOR_STORE_FULL = 0xE7990304;     // more templates than the store has slots
constexpr uint32_t ERROR_SENSOR_STORE_ACCESS = 0xE7990305;   // a change of another account's templates
constexpr uint32_t ERROR_SENSOR_IN_USE = 0xE7990306;         // the reader serves another account's operation
constexpr uint32_t ERROR_SENSOR_NOT_CONSOLE = 0xE7990307;    // the reader serves the console's session alone
constexpr uint32_t ERROR_SENSOR_TAKEN = 0xE7990308;          // the operation lost the reader to another
constexpr uint32_t ERROR_SENSOR_TIMEOUT = 0xE7990309;        // no finger came within the hold's bound

// The token server (suite/tokenserver) and its configuration-file bags.
constexpr uint32_t ERROR_VALUEBAG_SYNTAX = 0xE7990401;   // a configuration file breaks the syntax
constexpr uint32_t ERROR_VALUEBAG_MISSING = 0xE7990402;  // no such section or value
constexpr uint32_t ERROR_TOKENSRV_STORE = 0xE7990403;    // the passport database failed
constexpr uint32_t ERROR_TOKENSRV_ACCESS = 0xE7990404;   // the session has not proved the user
constexpr uint32_t ERROR_TOKENSRV_REQUEST = 0xE7990405;  // a request the server refuses
constexpr uint32_t ERROR_TOKENSRV_LOCKED = 0xE7990406;   // too many failed proofs: refused for a while

// The single logon store (logonstandins.so).
constexpr uint32_t ERROR_UNILOGON_NAME = 0xE7991A01;   // a name too long, empty or with control characters
constexpr uint32_t ERROR_UNILOGON_FULL = 0xE7991A02;   // the account keeps as many names as it may
constexpr uint32_t ERROR_UNILOGON_STORE = 0xE7991A03;  // the account's list could not be written

// The security settings wizards (security.so).
constexpr uint32_t ERROR_SECURITY_PASSWORD_TEXT = 0xE7990F01;  // a password not convertible to UTF-8
constexpr uint32_t ERROR_SECURITY_DIGEST = 0xE7990F02;         // the hash component gave no MD5 digest
constexpr uint32_t ERROR_SECURITY_STORE = 0xE7990F03;          // the protected key of the password failed
constexpr uint32_t ERROR_SECURITY_DERIVE = 0xE7990F04;         // the password derivation failed

// The passport manager and the local passports (suite/passport).
constexpr uint32_t ERROR_LOCALPASSPORT_STORE = 0xE7990C01;  // the store's folder or a file failed
constexpr uint32_t ERROR_LOCALPASSPORT_DATA = 0xE7990C02;   // a passport file is damaged or of another key

// The passport object model (passvault's objects, keys and operators).
constexpr uint32_t ERROR_OBJECT_NO_KEY = 0xE7990880;    // a key object whose key was never set up
constexpr uint32_t ERROR_OBJECT_NO_CLASS = 0xE7990881;  // an object of a class that is not served (DSA)
constexpr uint32_t ERROR_OBJECT_FOREIGN = 0xE7990882;   // an object that this store did not make
