# A meter with a digital sensor, as the sensor start modes (DevStartCmd 2
# and 3) expect it: the 2010 family of replies, and identity texts of the
# form "<meter>,<sensor>". The program keeps the part after the first ","
# and sends the boot command A.1230 (sensor present) or A.1231.
variant = 2010
pcb = 11040.100,31000.200
device = 11040.000,31000.000
version = 1.10,2.05
serial = 12345678,87654321
