/* Builds the burn record through the client header compiled as C, so that the
 * header stays usable from C programs. */
#include "velmora/partner_client.h"

int velmora_test_make_record_c(unsigned char* record, const char* folder, const char* replace_name)
{
    return velmora_partner_make_record(record, folder, replace_name);
}
