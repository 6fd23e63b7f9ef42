// The columns of the song rows and of the queue page's rows; the header
// uses the same ones so that its titles sit over their columns. Kept with
// the player, below the catalogue's lists, so that both reach them.
export const SONG_COLUMNS =
  'grid grid-cols-[2rem_minmax(0,1fr)_3.5rem] items-center gap-3 px-2 sm:grid-cols-[2rem_minmax(0,2fr)_minmax(0,1fr)_5rem_3.5rem_2rem]';
export const QUEUE_COLUMNS =
  'grid grid-cols-[2rem_minmax(0,1fr)_3.5rem_2rem_2rem] items-center gap-3 px-2 sm:grid-cols-[2rem_minmax(0,2fr)_minmax(0,1fr)_3.5rem_2rem_2rem]';
