# A meter that keeps its programs as files (the file-programming path): it
# takes A.1300#38400, then each file as an announcement (A.1201 / A.1205),
# data frames with their check character and A.1202, then A.1203 and the
# speed change back to 4800 baud. It already holds app.exe of 1 March 2024
# 12:00:00, so an A.1201 of an app.exe as old or older is skipped (260).
version = 1.05
wince = yes
wince-file = app.exe, 2024-03-01 12:00:00
