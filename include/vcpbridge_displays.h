/*
 * vcpbridge_displays.h: the displays that init_MCCS can select, who each
 * physical monitor behind them is, and the selected monitor's capabilities
 * string, for hosts of libvcpbridge.so (scripts, language bindings) that
 * have no system call of their own to learn them. Not part of the Windows
 * DLL: a Windows host asks the system (EnumDisplayDevicesW, dxva2).
 *
 *     vcpb_display_info displays[8];
 *     int32_t n = vcpb_list_displays(displays, 8);   // n may exceed 8
 *     for (int32_t i = 0; i < n && i < 8; ++i)
 *         init_MCCS(0, displays[i].device_name, 0, 0);  ...
 *
 * The listing reads the platform in force as a selection does (the
 * simulated world once a vcpbsim_* call has been made) and changes nothing
 * the library holds: a selection in force stays in force.
 */
#ifndef VCPBRIDGE_DISPLAYS_H
#define VCPBRIDGE_DISPLAYS_H

#include "vcpbridge.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Physical monitors described per display; a display with more reports its
 * count and describes the first ones. */
#define VCPB_LISTED_PHYSICAL_MONITORS 16

/* Who a monitor is, from the base block of its EDID. Texts are ASCII,
 * null-terminated, without trailing blanks; empty when the EDID has none. */
typedef struct vcpb_monitor_identity {
    char pnp_id[4];          /* the maker's three-letter PNP ID, "DEL" */
    uint16_t product_code;   /* the maker's number for the model */
    uint32_t serial_number;  /* 0 when the EDID gives none */
    char product_name[14];   /* display descriptor 0xFC */
    char serial[14];         /* display descriptor 0xFF */
    uint8_t week;            /* of manufacture, 1 to 54; 0 when unspecified */
    bool model_year;         /* year is the model year, not that of manufacture */
    uint16_t year;           /* 0 when unknown */
} vcpb_monitor_identity;

typedef struct vcpb_physical_monitor_info {
    vcpb_wchar_t description[128];  /* as the platform describes it, null-terminated */
    bool identified;                /* false: the platform does not know the EDID */
    vcpb_monitor_identity identity; /* zero-filled unless identified */
} vcpb_physical_monitor_info;

typedef struct vcpb_display_info {
    vcpb_wchar_t device_name[32];   /* what init_MCCS takes, null-terminated */
    bool primary;
    /* Physical monitors behind the display, or -1 when the platform could
     * not give them. */
    int32_t physical_count;
    vcpb_physical_monitor_info physical[VCPB_LISTED_PHYSICAL_MONITORS];
} vcpb_display_info;

/* Fills up to capacity records (displays may be null when capacity is 0)
 * with the display monitors, in the platform's order, and returns how many
 * there are, which may be more than capacity. -1 when the platform could
 * not enumerate them, or for a negative capacity. */
VCPB_API int32_t vcpb_list_displays(vcpb_display_info *displays, int32_t capacity);

/* The selected monitor's capabilities string as the monitor sent it, up to
 * its first null byte, read afresh: copied into buffer (size bytes,
 * null-terminated, cut to fit; buffer may be null when size is 0). Returns
 * the string's whole length, so a host can grow the buffer and ask again;
 * -1 when no selection is in force or the string could not be read. */
VCPB_API int32_t vcpb_capabilities_string(char *buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* VCPBRIDGE_DISPLAYS_H */
