# Checks the build settings, generates the development credentials when the CA or the release
# key is not given, and writes the constants header that compiles them into the programs.

if(NOT QUILLMERE_SERVICE_ORIGIN MATCHES "^https://[^/ \t]+$")
  message(FATAL_ERROR "QUILLMERE_SERVICE_ORIGIN must be https://host[:port] with no path and no "
                      "trailing slash; got '${QUILLMERE_SERVICE_ORIGIN}'")
endif()
if(NOT QUILLMERE_LAUNCHER_BUILD MATCHES "^[1-9][0-9]*$" OR QUILLMERE_LAUNCHER_BUILD GREATER 1000000000)
  message(FATAL_ERROR "QUILLMERE_LAUNCHER_BUILD must be a positive whole number; got "
                      "'${QUILLMERE_LAUNCHER_BUILD}'")
endif()

if(NOT QUILLMERE_PLATFORM MATCHES "^(macos-arm64|linux-x86_64|linux-arm64)$")
  message(FATAL_ERROR "QUILLMERE_PLATFORM must be macos-arm64, linux-x86_64 or linux-arm64; got "
                      "'${QUILLMERE_PLATFORM}'")
endif()

find_program(QUILLMERE_OPENSSL openssl)
set(QUILLMERE_DEV_DIR ${CMAKE_BINARY_DIR}/dev-credentials)

function(quillmere_openssl)
  execute_process(COMMAND ${QUILLMERE_OPENSSL} ${ARGN}
                  WORKING_DIRECTORY ${QUILLMERE_DEV_DIR}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Generating the development credentials failed: openssl ${ARGN}\n${err}")
  endif()
endfunction()

# The development CA, a server certificate for localhost and 127.0.0.1, and an Ed25519 signing key.
# Made once per build tree; never committed. The private keys stay in the build tree.
if(QUILLMERE_CA_FILE STREQUAL "" OR QUILLMERE_RELEASE_KEY STREQUAL "")
  if(NOT QUILLMERE_OPENSSL)
    message(FATAL_ERROR "The openssl program is needed to generate the development credentials "
                        "(or pass QUILLMERE_CA_FILE and QUILLMERE_RELEASE_KEY)")
  endif()
  file(MAKE_DIRECTORY ${QUILLMERE_DEV_DIR})
  if(NOT EXISTS ${QUILLMERE_DEV_DIR}/server.pem)
    message(STATUS "Generating development credentials in ${QUILLMERE_DEV_DIR}")
    file(WRITE ${QUILLMERE_DEV_DIR}/server.ext
         "basicConstraints=critical,CA:FALSE\n"
         "keyUsage=critical,digitalSignature,keyEncipherment\n"
         "extendedKeyUsage=serverAuth\n"
         "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    quillmere_openssl(genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key)
    quillmere_openssl(req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=Quillmere Development CA"
                      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
                      -out ca.pem)
    quillmere_openssl(genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out server.key)
    quillmere_openssl(req -new -key server.key -subj "/CN=localhost" -out server.csr)
    quillmere_openssl(x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825
                      -sha256 -extfile server.ext -out server.pem)
    file(CHMOD ${QUILLMERE_DEV_DIR}/ca.key ${QUILLMERE_DEV_DIR}/server.key PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  if(NOT EXISTS ${QUILLMERE_DEV_DIR}/release.key)
    quillmere_openssl(genpkey -algorithm ED25519 -out release.key)
    file(CHMOD ${QUILLMERE_DEV_DIR}/release.key PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  quillmere_openssl(pkey -in release.key -pubout -outform DER -out release.pub.der)
endif()

if(QUILLMERE_CA_FILE STREQUAL "")
  set(ca_file ${QUILLMERE_DEV_DIR}/ca.pem)
else()
  set(ca_file ${QUILLMERE_CA_FILE})
endif()
if(NOT EXISTS "${ca_file}" OR IS_DIRECTORY "${ca_file}")
  message(FATAL_ERROR "QUILLMERE_CA_FILE: no such file: '${ca_file}'")
endif()
file(READ "${ca_file}" QUILLMERE_CA_PEM)
# One or more certificates and nothing else (a private key pasted in would be compiled in): a
# studio that moves to a new CA ships launchers that trust the old and the new one for a while.
string(REGEX MATCHALL "-----BEGIN [^-]*-----" pem_blocks "${QUILLMERE_CA_PEM}")
string(REGEX MATCHALL "-----END CERTIFICATE-----" pem_ends "${QUILLMERE_CA_PEM}")
list(LENGTH pem_blocks block_count)
list(LENGTH pem_ends end_count)
list(REMOVE_ITEM pem_blocks "-----BEGIN CERTIFICATE-----")
list(LENGTH pem_blocks foreign_count)
if(block_count EQUAL 0 OR NOT foreign_count EQUAL 0 OR NOT end_count EQUAL block_count)
  message(FATAL_ERROR "QUILLMERE_CA_FILE must hold one or more PEM certificates and nothing else: "
                      "'${ca_file}'")
endif()
if(QUILLMERE_OPENSSL)
  execute_process(COMMAND ${QUILLMERE_OPENSSL} crl2pkcs7 -nocrl -certfile "${ca_file}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "QUILLMERE_CA_FILE holds a certificate that does not read: '${ca_file}'")
  endif()
endif()
set(QUILLMERE_CA_FILE_USED "${ca_file}" CACHE INTERNAL "")

if(QUILLMERE_RELEASE_KEY STREQUAL "")
  # The raw key is the last 32 bytes of the SubjectPublicKeyInfo DER.
  file(READ ${QUILLMERE_DEV_DIR}/release.pub.der der HEX)
  string(LENGTH "${der}" der_length)
  math(EXPR key_offset "${der_length} - 64")
  string(SUBSTRING "${der}" ${key_offset} 64 release_keys)
else()
  set(release_keys "${QUILLMERE_RELEASE_KEY}")
endif()
# One or more keys separated by commas: a feed verifies when one of them verifies it, so a studio
# can move to a new signing key once its launchers trust both.
string(REPLACE "," ";" release_key_list "${release_keys}")
set(QUILLMERE_RELEASE_KEY_USED "")
set(QUILLMERE_RELEASE_KEYS_BYTES "")
foreach(release_key IN LISTS release_key_list)
  string(STRIP "${release_key}" release_key)
  string(LENGTH "${release_key}" key_length)
  if(NOT release_key MATCHES "^[0-9A-Fa-f]+$" OR NOT key_length EQUAL 64)
    message(FATAL_ERROR "QUILLMERE_RELEASE_KEY must be keys of 64 hexadecimal digits separated by "
                        "commas; got '${release_key}'")
  endif()
  string(TOLOWER "${release_key}" release_key)
  list(APPEND QUILLMERE_RELEASE_KEY_USED "${release_key}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," key_bytes "${release_key}")
  string(APPEND QUILLMERE_RELEASE_KEYS_BYTES "{${key_bytes}},")
endforeach()
list(LENGTH QUILLMERE_RELEASE_KEY_USED QUILLMERE_RELEASE_KEY_COUNT)
if(QUILLMERE_RELEASE_KEY_COUNT EQUAL 0)
  message(FATAL_ERROR "QUILLMERE_RELEASE_KEY holds no key")
endif()
set(QUILLMERE_RELEASE_KEY_USED "${QUILLMERE_RELEASE_KEY_USED}" CACHE INTERNAL "")

if(QUILLMERE_FAILURE_REPORTS)
  set(QUILLMERE_FAILURE_REPORTS_VALUE true)
else()
  set(QUILLMERE_FAILURE_REPORTS_VALUE false)
endif()
set(QUILLMERE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
               ${QUILLMERE_GENERATED_DIR}/quillmere/build_config.hpp @ONLY)

# For the service, the tests and the demo: where the development files of this build tree are.
set(QUILLMERE_DEV_SERVER_CERT ${QUILLMERE_DEV_DIR}/server.pem)
set(QUILLMERE_DEV_SERVER_KEY ${QUILLMERE_DEV_DIR}/server.key)
set(QUILLMERE_DEV_RELEASE_KEY ${QUILLMERE_DEV_DIR}/release.key)
