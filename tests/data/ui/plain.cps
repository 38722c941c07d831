<SKIN><group NAME="plain"/></SKIN>
