/* Velmora's demo program: a cube turned by the geometry coprocessor, its faces lit by the
 * coprocessor's light matrix, spinning above a Gouraud-shaded disc over a shaded backdrop, drawn by
 * the GPU into two frame buffers that swap at every vblank; meanwhile voice 0 of the sound chip
 * plays an arpeggio from a looped sine block. It runs until the host ends it.
 *
 * No kernel is needed: the program polls the vblank bit of I_STAT and talks to the devices itself. */
#include "guest.h"

#define GP0 (*(volatile u32*)0x1F801810)
#define GP1 (*(volatile u32*)0x1F801814)
#define GPUSTAT (*(volatile u32*)0x1F801814)
#define I_STAT (*(volatile u32*)0x1F801070)
#define DPCR (*(volatile u32*)0x1F8010F0)
#define D4_MADR (*(volatile u32*)0x1F8010C0)
#define D4_BCR (*(volatile u32*)0x1F8010C4)
#define D4_CHCR (*(volatile u32*)0x1F8010C8)
#define SPU16(off) (*(volatile u16*)(0x1F801C00 + (off)))

#define GPUSTAT_READY_FOR_COMMAND (1u << 26)
#define I_STAT_VBLANK 1u

#define XY(x, y) ((((u32)(y) & 0xFFFF) << 16) | ((u32)(x) & 0xFFFF))

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"((u32)(v)))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"((u32)(v)))
#define MFC2(r)                                                        \
    ({                                                                 \
        u32 v_;                                                        \
        __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v_)::"memory"); \
        v_;                                                            \
    })
#define GTE(word) __asm__ volatile("nop\n\tnop\n\t.word " #word ::: "memory")
#define RTPS() GTE(0x4A180001)  /* one vertex, sf = 1 */
#define RTPT() GTE(0x4A280030)  /* three vertices, sf = 1 */
#define NCLIP() GTE(0x4B400006)
#define NCCS() GTE(0x4A08041B)  /* normal and colour, sf = 1, lm = 1 */

#define SCREEN_W 320
#define SCREEN_H 240
#define ONE 4096                /* 1.0 in the coprocessor's 4.12 fixed point */

typedef struct Vec {
    short x, y, z;
} Vec;

typedef int Mat[3][3];

/* sin over a quarter turn of 64 steps, 4.12 fixed point. */
static const short kQuarterSine[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096,
};

/* Angles are in 256 steps to the turn. */
static int sine(u32 a)
{
    a &= 255;
    if (a < 64)
        return kQuarterSine[a];
    if (a < 128)
        return kQuarterSine[128 - a];
    if (a < 192)
        return -kQuarterSine[a - 128];
    return -kQuarterSine[256 - a];
}

static int cosine(u32 a) { return sine(a + 64); }

static void rot_x(u32 a, Mat m)
{
    const int s = sine(a), c = cosine(a);
    m[0][0] = ONE, m[0][1] = 0, m[0][2] = 0;
    m[1][0] = 0, m[1][1] = c, m[1][2] = -s;
    m[2][0] = 0, m[2][1] = s, m[2][2] = c;
}

static void rot_y(u32 a, Mat m)
{
    const int s = sine(a), c = cosine(a);
    m[0][0] = c, m[0][1] = 0, m[0][2] = s;
    m[1][0] = 0, m[1][1] = ONE, m[1][2] = 0;
    m[2][0] = -s, m[2][1] = 0, m[2][2] = c;
}

static void mat_mul(Mat a, Mat b, Mat out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = (a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j]) >> 12;
}

static u32 pair(int lo, int hi) { return ((u32)hi << 16) | ((u32)lo & 0xFFFF); }

/* The rotation and translation that RTPS and RTPT apply. */
static void gte_set_transform(Mat r, int tx, int ty, int tz)
{
    CTC2(pair(r[0][0], r[0][1]), 0);
    CTC2(pair(r[0][2], r[1][0]), 1);
    CTC2(pair(r[1][1], r[1][2]), 2);
    CTC2(pair(r[2][0], r[2][1]), 3);
    CTC2(r[2][2], 4);
    CTC2(tx, 5);
    CTC2(ty, 6);
    CTC2(tz, 7);
}

/* One white light from the viewer's upper left. Its row of the light matrix is the direction
 * carried back into the object's frame (d times R), so NCCS can take the object's own normals. */
static void gte_set_light(Mat r)
{
    static const int kToLight[3] = {-1638, -2048, -3154};
    int l[3];
    for (int j = 0; j < 3; ++j)
        l[j] = (kToLight[0] * r[0][j] + kToLight[1] * r[1][j] + kToLight[2] * r[2][j]) >> 12;
    CTC2(pair(l[0], l[1]), 8);
    CTC2(pair(l[2], 0), 9);
    CTC2(0, 10);
    CTC2(0, 11);
    CTC2(0, 12);
}

static void gte_init(void)
{
    CTC2(0x500, 13);            /* ambient light, a little under a third */
    CTC2(0x500, 14);
    CTC2(0x500, 15);
    CTC2(pair(ONE, 0), 16);     /* the light's colour: white */
    CTC2(pair(0, ONE), 17);
    CTC2(0, 18);
    CTC2(pair(ONE, 0), 19);
    CTC2(0, 20);
    CTC2((SCREEN_W / 2) << 16, 24);
    CTC2((SCREEN_H / 2) << 16, 25);
    CTC2(300, 26);              /* projection plane distance */
}

static void gte_load_vertex(int slot, const Vec* v)
{
    const u32 xy = pair(v->x, v->y);
    if (slot == 0) {
        MTC2(xy, 0);
        MTC2(v->z, 1);
    } else if (slot == 1) {
        MTC2(xy, 2);
        MTC2(v->z, 3);
    } else {
        MTC2(xy, 4);
        MTC2(v->z, 5);
    }
}

static void gp0_wait(void)
{
    while (!(GPUSTAT & GPUSTAT_READY_FOR_COMMAND))
        ;
}

#define CUBE_HALF 110

/* Corner i has x, y and z from bits 0, 1 and 2 (set: +CUBE_HALF). */
static Vec s_cube[8];

typedef struct Face {
    u8 corner[4];               /* counter-clockwise seen from outside */
    Vec normal;
    u32 colour;
} Face;

#define FLAT_QUAD 0x28000000u
#define GOURAUD_TRIANGLE 0x30000000u
#define GOURAUD_QUAD 0x38000000u

static const Face kFaces[6] = {
    {{0, 2, 3, 1}, {0, 0, -ONE}, 0x2020E0},
    {{4, 5, 7, 6}, {0, 0, ONE}, 0xE0C020},
    {{0, 4, 6, 2}, {-ONE, 0, 0}, 0x20C020},
    {{1, 3, 7, 5}, {ONE, 0, 0}, 0xE020C0},
    {{0, 1, 5, 4}, {0, -ONE, 0}, 0x20E0E0},
    {{2, 6, 7, 3}, {0, ONE, 0}, 0xE0E0E0},
};

/* Draws the faces that turn towards the viewer, each a flat quad in the colour the light gives it. */
static void draw_cube(void)
{
    for (int f = 0; f < 6; ++f) {
        const Face* face = &kFaces[f];
        /* Quads are strips: the GPU wants the corners as 0, 1, 3, 2 of the cycle. */
        gte_load_vertex(0, &s_cube[face->corner[0]]);
        gte_load_vertex(1, &s_cube[face->corner[1]]);
        gte_load_vertex(2, &s_cube[face->corner[3]]);
        RTPT();
        NCLIP();
        if ((int)MFC2(24) >= 0)
            continue;
        const u32 a = MFC2(12), b = MFC2(13), d = MFC2(14);
        gte_load_vertex(0, &s_cube[face->corner[2]]);
        RTPS();
        const u32 c = MFC2(14);
        gte_load_vertex(0, &face->normal);
        MTC2(FLAT_QUAD | face->colour, 6);
        NCCS();
        const u32 command = MFC2(22);
        gp0_wait();
        GP0 = command;
        GP0 = a;
        GP0 = b;
        GP0 = d;
        GP0 = c;
    }
}

#define DISC_RADIUS 180
#define DISC_SIDES 8

static const u32 kRim[DISC_SIDES] = {
    0x0000FF, 0x0080FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF, 0x8000FF,
};

/* A disc of Gouraud triangles, each from the white centre to two rim colours; both sides show. */
static void draw_disc(void)
{
    static const Vec centre = {0, 0, 0};
    for (u32 i = 0; i < DISC_SIDES; ++i) {
        const u32 a0 = i * (256 / DISC_SIDES), a1 = a0 + 256 / DISC_SIDES;
        const Vec p = {(short)(DISC_RADIUS * cosine(a0) >> 12), 0, (short)(DISC_RADIUS * sine(a0) >> 12)};
        const Vec q = {(short)(DISC_RADIUS * cosine(a1) >> 12), 0, (short)(DISC_RADIUS * sine(a1) >> 12)};
        gte_load_vertex(0, &centre);
        gte_load_vertex(1, &p);
        gte_load_vertex(2, &q);
        RTPT();
        const u32 s0 = MFC2(12), s1 = MFC2(13), s2 = MFC2(14);
        gp0_wait();
        GP0 = GOURAUD_TRIANGLE | 0xF0F0F0;
        GP0 = s0;
        GP0 = kRim[i];
        GP0 = s1;
        GP0 = kRim[(i + 1) % DISC_SIDES];
        GP0 = s2;
    }
}

static void draw_backdrop(void)
{
    gp0_wait();
    GP0 = GOURAUD_QUAD | 0x401808;
    GP0 = XY(0, 0);
    GP0 = 0x401808;
    GP0 = XY(SCREEN_W, 0);
    GP0 = 0x200830;
    GP0 = XY(0, SCREEN_H);
    GP0 = 0x200830;
    GP0 = XY(SCREEN_W, SCREEN_H);
}

/* Frame buffer b at (0, 240 * b). */
static void draw_frame(u32 buffer, u32 frame)
{
    const u32 top = buffer * SCREEN_H;
    gp0_wait();
    GP0 = 0xE1000600;           /* dithered, drawing to the displayed area allowed */
    GP0 = 0xE3000000 | (top << 10);
    GP0 = 0xE4000000 | ((top + SCREEN_H - 1) << 10) | (SCREEN_W - 1);
    GP0 = 0xE5000000 | (top << 11);
    draw_backdrop();

    Mat tilt, spin, m;
    rot_x(14, tilt);
    rot_y(256 - frame, spin);
    mat_mul(tilt, spin, m);
    gte_set_transform(m, 0, 140, 700);
    draw_disc();

    rot_y(frame * 2, spin);
    rot_x(frame * 3, tilt);
    mat_mul(spin, tilt, m);
    gte_set_transform(m, 0, -20, 640);
    gte_set_light(m);
    draw_cube();
}

/* One ADPCM block (shift 0, filter 0) of a 28-sample sine; its flags start a loop there, end it
 * there and repeat it, so the voice plays it until it is keyed off. */
static u32 s_tone[4];

static void make_tone(void)
{
    static const signed char kSine[28] = {0,  2,  3,  4,  5,  6,  7,  7,  7,  6,  5,  4,  3,  2,
                                          0, -2, -3, -4, -5, -6, -7, -7, -7, -6, -5, -4, -3, -2};
    u8* block = (u8*)s_tone;
    block[0] = 0x00;
    block[1] = 0x07;
    for (u32 i = 0; i < 14; ++i)
        block[2 + i] = (u8)((kSine[2 * i] & 0xF) | ((kSine[2 * i + 1] & 0xF) << 4));
}

#define TONE_ADDR 0x1000

static void spu_init_tone(void)
{
    make_tone();
    SPU16(0x1AA) = 0x0020;      /* SPU off, DMA write mode */
    SPU16(0x1A6) = TONE_ADDR / 8;
    DPCR |= 0x00080000;         /* channel 4 on */
    D4_MADR = (u32)s_tone & 0x1FFFFF;
    D4_BCR = (1u << 16) | 4;    /* one block of 4 words */
    D4_CHCR = 0x01000201;       /* from RAM, block mode, start */
    while (D4_CHCR & 0x01000000)
        ;
    SPU16(0x00) = 0x2000;       /* voice 0: volume left, right */
    SPU16(0x02) = 0x2000;
    SPU16(0x06) = TONE_ADDR / 8;
    SPU16(0x0E) = TONE_ADDR / 8;
    SPU16(0x08) = 0x000F;       /* fastest attack, sustain level at the top */
    SPU16(0x0A) = 0xCD00;       /* then an exponential fade: a plucked note */
    SPU16(0x180) = 0x3FFF;      /* main volume */
    SPU16(0x182) = 0x3FFF;
    SPU16(0x1AA) = 0xC000;      /* SPU on, unmuted */
}

/* Pitches of a C major arpeggio for the 28-sample loop (0x1000 plays it at 1575 Hz). */
static const u16 kNotes[6] = {1361, 1714, 2039, 2722, 2039, 1714};
#define NOTE_FRAMES 15

static void play_note(u32 frame)
{
    if (frame % NOTE_FRAMES)
        return;
    SPU16(0x04) = kNotes[(frame / NOTE_FRAMES) % 6];
    SPU16(0x188) = 0x0001;      /* key on voice 0 */
}

static void wait_vblank(void)
{
    I_STAT = ~I_STAT_VBLANK;
    while (!(I_STAT & I_STAT_VBLANK))
        ;
}

int main(void)
{
    for (u32 i = 0; i < 8; ++i) {
        s_cube[i].x = (i & 1) ? CUBE_HALF : -CUBE_HALF;
        s_cube[i].y = (i & 2) ? CUBE_HALF : -CUBE_HALF;
        s_cube[i].z = (i & 4) ? CUBE_HALF : -CUBE_HALF;
    }
    GP1 = 0x00000000;           /* reset */
    GP1 = 0x08000001;           /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x05000000;
    gte_init();
    spu_init_tone();

    u32 back = 0;
    draw_frame(back, 0);
    for (u32 frame = 1;; ++frame) {
        wait_vblank();
        GP1 = 0x05000000 | (back * SCREEN_H << 10);  /* show the buffer just drawn */
        GP1 = 0x03000000;       /* display on */
        play_note(frame - 1);
        back ^= 1;
        draw_frame(back, frame);
    }
}
