[playlist]
File1=café.wav
Title1=Café €
NumberOfEntries=1
