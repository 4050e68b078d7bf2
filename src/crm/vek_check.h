// Exports of the SugarCRM link outside its slot table: the connection test a
// setup tool calls without a connection handle, and a JSON printout.
#pragma once
#include <cstdint>

struct json_t;

// Bytes driver_test may write into its output text (NUL included).
enum { DRIVER_TEST_OUTPUT_SIZE = 1024 };
// Bytes of driver_test's input block.
enum { DRIVER_TEST_INPUT_SIZE = 14 * 1024 };

// Checks a server address and credentials: logs in with the OAuth2 password
// grant and forgets the tokens. input is a block of 1024-byte texts, each
// ended by a zero byte: 1024 uri, 2048 user name, 3072 domain, 4096 password,
// 5120 proxy, 6144 proxy user, 7168 proxy password, 9216 REST version
// ("v11_4" when empty), 10240 platform ("base" when empty), 11264 OAuth
// client id ("sugar" when empty), 12288 client secret, 13312 CA file or
// directory for TLS (as the "cert" setting); DRIVER_TEST_INPUT_SIZE bytes in
// all, the unused fields zero. The outcome is written to output
// (DRIVER_TEST_OUTPUT_SIZE bytes). 0 connected and authenticated, 1 failed.
extern "C" int driver_test(const char* input, char* output);

// Writes an indented description of a JSON value to standard output.
void print_json(json_t* value);

// Procedure operations the link does not have: each writes its name to
// standard output. VEKSetTimeout does nothing.
void VEKSetTimeout(void* cursor, int32_t seconds);
int VEKCallProcedure();
int VEKGetArgInfo();
int VEKGetProcInfo();
