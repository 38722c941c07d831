[playlist]
File1=one.wav
Title1=One
Length1=5
File2=http://example.com/two.mp3
NumberOfEntries=2
Version=2
