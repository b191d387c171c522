-- Chip database of TarnISP: one row per chip of the chip list, and the window's saved state.
-- Values from each chip's data sheet. The build turns this file into the keyed ChipList.db;
-- edit here, never in the built file (a rebuild replaces it).
--
-- chip columns:
--   chipID          signature bytes 1, 2, 3 as six hex digits
--   flashSize       flash bytes;  fpageSize: flash page bytes
--   calibrationNum  oscillator calibration bytes the chip has (0: none)
--   shrNum          8 - log2(16-bit words per flash page)
--   eepromSize      EEPROM bytes (0: none)
--   fuseLName, fuseHName, fuseEName, lockName
--                   eight bit names joined by '|', bit 0 first; NA = bit without function
--   haveExtend      1 when the chip has an extended fuse byte
--   fuseDefault     factory fuse bytes low, high, extended as six hex digits; a byte the chip
--                   does not have reads FF (unprogrammed)
--
-- AT89S51/52 have no fuses, EEPROM or calibration bytes. Their flash is written byte by byte
-- (the 256-byte page is their page mode, kept so the row is consistent). Their lock group uses
-- two boxes only, holding the lock mode number 0..3: box of bit 0 adds 1, box of bit 1 adds 2.

create table chip(
    id             integer primary key,  -- keeps the rows in the order written here
    chipName       text not null,
    chipID         text not null,
    flashSize      integer not null,
    fpageSize      integer not null,
    calibrationNum integer not null,
    shrNum         integer not null,
    eepromSize     integer not null,
    fuseLName      text not null,
    fuseHName      text not null,
    fuseEName      text not null,
    lockName       text not null,
    haveExtend     integer not null,
    fuseDefault    text not null
);

insert into chip(chipName, chipID, flashSize, fpageSize, calibrationNum, shrNum, eepromSize,
                 fuseLName, fuseHName, fuseEName, lockName, haveExtend, fuseDefault) values
('AT89S51', '1E5106', 4096, 256, 0, 1, 0,
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'MODE+1|MODE+2|NA|NA|NA|NA|NA|NA', 0, 'FFFFFF'),
('AT89S52', '1E5206', 8192, 256, 0, 1, 0,
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'MODE+1|MODE+2|NA|NA|NA|NA|NA|NA', 0, 'FFFFFF'),
('ATmega8', '1E9307', 8192, 64, 4, 3, 512,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|BODEN|BODLEVEL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|CKOPT|SPIEN|WDTON|RSTDISBL',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 0, 'E1D9FF'),
('ATmega16', '1E9403', 16384, 128, 4, 2, 512,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|BODEN|BODLEVEL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|CKOPT|SPIEN|JTAGEN|OCDEN',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 0, 'E199FF'),
('ATmega32', '1E9502', 32768, 128, 4, 2, 1024,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|BODEN|BODLEVEL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|CKOPT|SPIEN|JTAGEN|OCDEN',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 0, 'E199FF'),
('ATmega64', '1E9602', 65536, 256, 4, 1, 2048,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|BODEN|BODLEVEL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|CKOPT|SPIEN|JTAGEN|OCDEN',
 'WDTON|M103C|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 1, 'E199FD'),
('ATmega128', '1E9702', 131072, 256, 4, 1, 4096,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|BODEN|BODLEVEL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|CKOPT|SPIEN|JTAGEN|OCDEN',
 'WDTON|M103C|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 1, 'E199FD'),
('ATmega8515', '1E9306', 8192, 64, 4, 3, 512,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|BODEN|BODLEVEL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|CKOPT|SPIEN|WDTON|S8515C',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 0, 'E1D9FF'),
('ATmega8535', '1E9308', 8192, 64, 4, 3, 512,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|BODEN|BODLEVEL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|CKOPT|SPIEN|WDTON|S8535C',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 0, 'E1D9FF'),
('ATmega48', '1E9205', 4096, 64, 1, 3, 256,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|CKOUT|CKDIV8',
 'BODLEVEL0|BODLEVEL1|BODLEVEL2|EESAVE|WDTON|SPIEN|DWEN|RSTDISBL',
 'SELFPRGEN|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|NA|NA|NA|NA|NA|NA', 1, '62DFFF'),
('ATmega88', '1E930A', 8192, 64, 1, 3, 512,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|CKOUT|CKDIV8',
 'BODLEVEL0|BODLEVEL1|BODLEVEL2|EESAVE|WDTON|SPIEN|DWEN|RSTDISBL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 1, '62DFF9'),
-- ATmega161 has a single fuse byte; it is shown as the low byte.
('ATmega161', '1E9401', 16384, 128, 0, 2, 512,
 'CKSEL0|CKSEL1|CKSEL2|NA|SUT|SPIEN|BOOTRST|NA',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 0, 'DAFFFF'),
('ATmega162', '1E9404', 16384, 128, 1, 2, 512,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|CKOUT|CKDIV8',
 'BOOTRST|BOOTSZ0|BOOTSZ1|EESAVE|WDTON|SPIEN|JTAGEN|OCDEN',
 'NA|BODLEVEL0|BODLEVEL1|BODLEVEL2|M161C|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 1, '6299FF'),
('ATmega168', '1E9406', 16384, 128, 1, 2, 512,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|CKOUT|CKDIV8',
 'BODLEVEL0|BODLEVEL1|BODLEVEL2|EESAVE|WDTON|SPIEN|DWEN|RSTDISBL',
 'BOOTRST|BOOTSZ0|BOOTSZ1|NA|NA|NA|NA|NA',
 'LB1|LB2|BLB01|BLB02|BLB11|BLB12|NA|NA', 1, '62DFF9'),
('ATtiny26', '1E9109', 2048, 32, 4, 4, 128,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|CKOPT|PLLCK',
 'BODEN|BODLEVEL|EESAVE|SPIEN|RSTDISBL|NA|NA|NA',
 'NA|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|NA|NA|NA|NA|NA|NA', 0, 'E1F7FF'),
-- ATtiny2313: calibration byte 0 is for 8 MHz, byte 1 for 4 MHz.
('ATtiny2313', '1E910A', 2048, 32, 2, 4, 128,
 'CKSEL0|CKSEL1|CKSEL2|CKSEL3|SUT0|SUT1|CKOUT|CKDIV8',
 'RSTDISBL|BODLEVEL0|BODLEVEL1|BODLEVEL2|WDTON|SPIEN|EESAVE|DWEN',
 'SELFPRGEN|NA|NA|NA|NA|NA|NA|NA',
 'LB1|LB2|NA|NA|NA|NA|NA|NA', 1, '64DFFF');

-- The programmer window's state: chip list index, active page, speed trackbar position, and
-- whether writes are read back and compared (1) or not (0).
-- Initially AT89S52 (the list's text before any choice), the chip configuration page, the
-- fastest speed (the position a new programmer object starts with), verification on and
-- exchanges queued on the bus.
create table sysInfo(
    RecordID           integer primary key,
    comboboxIndex      integer,
    pageIndex          integer,
    trackbarPos        integer,
    verifyAfterWrite   integer not null default 1,
    oneExchangeAtATime integer not null default 0
);

insert into sysInfo(RecordID, comboboxIndex, pageIndex, trackbarPos, verifyAfterWrite, oneExchangeAtATime)
    values (1, 1, 0, 0, 1, 0);
