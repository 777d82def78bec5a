<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>BlobView</name>
    <message>
        <source>BLOB передан только размером</source>
        <translation>The BLOB came as its size only</translation>
    </message>
    <message>
        <source>BLOB слишком велик для просмотра: %1 байт</source>
        <translation>The BLOB is too large to view: %1 bytes</translation>
    </message>
    <message>
        <source>У строки нет ключа</source>
        <translation>The row has no key</translation>
    </message>
    <message>
        <source>Терминал не передал часть BLOB</source>
        <translation>The terminal did not send part of the BLOB</translation>
    </message>
    <message>
        <source>BLOB изменился на терминале</source>
        <translation>The BLOB changed on the terminal</translation>
    </message>
    <message>
        <source>Не выбран файл</source>
        <translation>No file chosen</translation>
    </message>
    <message>
        <source>BLOB прочитан не полностью</source>
        <translation>The BLOB was not read in full</translation>
    </message>
    <message>
        <source>Файл %1 уже существует</source>
        <translation>The file %1 already exists</translation>
    </message>
    <message>
        <source>Не удалось записать файл %1: %2</source>
        <translation>Could not write the file %1: %2</translation>
    </message>
    <message>
        <source>Не удалось открыть файл: %1</source>
        <translation>Could not open the file: %1</translation>
    </message>
    <message>
        <source>Файл больше %1 МБ</source>
        <translation>The file is larger than %1 MB</translation>
    </message>
    <message>
        <source>Ячейку нельзя изменить</source>
        <translation>This cell cannot be changed</translation>
    </message>
</context>
<context>
    <name>ChannelSocket</name>
    <message>
        <source>Неверный адрес канала</source>
        <translation>Invalid channel address</translation>
    </message>
    <message>
        <source>Неверный токен</source>
        <translation>Invalid token</translation>
    </message>
    <message>
        <source>Комната не найдена или закрыта</source>
        <translation>Room not found or closed</translation>
    </message>
    <message>
        <source>Подключился другой оператор</source>
        <translation>Another operator has connected</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>«%1» — не код сеанса: код состоит из латинских букв, цифр, «-» и «_»</source>
        <translation>“%1” is not a session code: a code is made of Latin letters, digits, “-” and “_”</translation>
    </message>
    <message>
        <source>Ссылка «%1» не открыта: ожидается kordex://session/&lt;код&gt;</source>
        <translation>The link “%1” was not opened: kordex://session/&lt;code&gt; is expected</translation>
    </message>
    <message>
        <source>Укажите один код или одну ссылку</source>
        <translation>Give one code or one link</translation>
    </message>
    <message>
        <source>Просмотр и управление экраном кассового терминала.</source>
        <translation>Watch and control the screen of a point-of-sale terminal.</translation>
    </message>
    <message>
        <source>Подключиться к сеансу с этим кодом.</source>
        <translation>Connect to the session with this code.</translation>
    </message>
    <message>
        <source>код</source>
        <translation>code</translation>
    </message>
    <message>
        <source>Воспроизвести запись сеанса.</source>
        <translation>Play a session recording.</translation>
    </message>
    <message>
        <source>файл</source>
        <translation>file</translation>
    </message>
    <message>
        <source>ссылка</source>
        <translation>link</translation>
    </message>
    <message>
        <source>Ссылка kordex://session/&lt;код&gt;: подключиться к этому сеансу.</source>
        <translation>A kordex://session/&lt;code&gt; link: connect to that session.</translation>
    </message>
</context>
<context>
    <name>ConfirmDialog</name>
    <message>
        <source>Да</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>DataChannel</name>
    <message>
        <source>Терминал не подключён к каналу данных</source>
        <translation>The terminal is not connected to the data channel</translation>
    </message>
    <message>
        <source>Подключение к каналу данных…</source>
        <translation>Connecting to the data channel…</translation>
    </message>
    <message>
        <source>Подключено</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Связь с каналом данных потеряна, переподключение…</source>
        <translation>Data channel lost, reconnecting…</translation>
    </message>
    <message>
        <source>Терминал не ответил</source>
        <translation>The terminal did not reply</translation>
    </message>
</context>
<context>
    <name>DatabaseView</name>
    <message>
        <source>есть uuid — правки можно отправлять в синхронизацию</source>
        <translation>has uuid — edits can be sent to sync</translation>
    </message>
    <message>
        <source>Изменения уйдут на сервер и на другие устройства через журнал синхронизации.
Без галки — только на этом терминале.</source>
        <translation>Changes go to the server and to other devices through the sync journal.
Unchecked — this terminal only.</translation>
    </message>
    <message>
        <source>журналы не синхронизируются</source>
        <translation>logs are not synced</translation>
    </message>
    <message>
        <source>Журналы не синхронизируются</source>
        <translation>Logs are not synced</translation>
    </message>
    <message>
        <source>нет uuid — правки останутся только на терминале</source>
        <translation>no uuid — edits stay on the terminal only</translation>
    </message>
    <message>
        <source>У таблицы нет колонки uuid — правка останется только на этом терминале</source>
        <translation>The table has no uuid column — the edit stays on this terminal only</translation>
    </message>
    <message>
        <source>Карточка записи</source>
        <translation>Record card</translation>
    </message>
    <message>
        <source>Все поля выбранной строки списком — удобно для широких таблиц</source>
        <translation>All fields of the selected row as a list — handy for wide tables</translation>
    </message>
    <message>
        <source>Показано %1 из %2</source>
        <translation>Showing %1 of %2</translation>
    </message>
    <message>
        <source>Строк: %1</source>
        <translation>Rows: %1</translation>
    </message>
    <message>
        <source>%1 (отбор)</source>
        <translation>%1 (filtered)</translation>
    </message>
    <message>
        <source>загрузка…</source>
        <translation>loading…</translation>
    </message>
    <message>
        <source>Загрузить ещё</source>
        <translation>Load more</translation>
    </message>
    <message>
        <source>Двойной щелчок, F2 или ввод — правка (JSON и длинный текст — в окне) · Shift+Enter — в окне · Ctrl+Z — вернуть ячейку · правый щелчок — меню</source>
        <translation>Double-click, F2 or type — edit · Shift+Enter — in a window · Ctrl+Z — undo cell · right-click — menu</translation>
    </message>
    <message>
        <source>Двойной щелчок или Enter — значение в окне · правый щелчок — фильтр по значению · Ctrl+C — копировать</source>
        <translation>Double-click or Enter — value in a window · right-click — filter by value · Ctrl+C — copy</translation>
    </message>
    <message>
        <source>Удалить строку…</source>
        <translation>Delete row…</translation>
    </message>
    <message>
        <source>Сохранение…</source>
        <translation>Saving…</translation>
    </message>
    <message>
        <source>Не сохранено строк: %1</source>
        <translation>Unsaved rows: %1</translation>
    </message>
    <message>
        <source>Отправить в синхронизацию</source>
        <translation>Send to sync</translation>
    </message>
    <message>
        <source>изменения останутся только на этом терминале</source>
        <translation>changes stay on this terminal only</translation>
    </message>
    <message>
        <source>Отменить изменения</source>
        <translation>Discard changes</translation>
    </message>
    <message>
        <source>Сохранить  (Ctrl+S)</source>
        <translation>Save  (Ctrl+S)</translation>
    </message>
    <message>
        <source>Есть несохранённые изменения</source>
        <translation>There are unsaved changes</translation>
    </message>
    <message>
        <source>Не сохранять</source>
        <translation>Don't save</translation>
    </message>
    <message>
        <source>Не сохранено строк: %1. Если продолжить, эти правки пропадут.</source>
        <translation>Unsaved rows: %1. If you continue, these edits are lost.</translation>
    </message>
    <message>
        <source>Выполнить запрос на изменение?</source>
        <translation>Run a modifying query?</translation>
    </message>
    <message>
        <source>Выполнить</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>Запрос выполнится в БД терминала «%1» без синхронизации с сервером.</source>
        <translation>The query runs in the terminal database “%1” without syncing with the server.</translation>
    </message>
    <message>
        <source>Строки, о которой был вопрос, в таблице больше нет — ничего не удалено.</source>
        <translation>The row in question is no longer in the table — nothing was deleted.</translation>
    </message>
    <message>
        <source>Удалить строку?</source>
        <translation>Delete the row?</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Строка %1 таблицы «%2» будет удалена только на этом терминале, без синхронизации.</source>
        <translation>Row %1 of table “%2” will be deleted on this terminal only, without sync.</translation>
    </message>
    <message>
        <source>Папка для сохранения БД</source>
        <translation>Folder to save the database in</translation>
    </message>
    <message>
        <source>Файл: %1 — %2</source>
        <translation>File: %1 — %2</translation>
    </message>
    <message>
        <source> (правки пишутся в этот файл)</source>
        <translation> (edits are written to this file)</translation>
    </message>
    <message>
        <source>Закрыть файл</source>
        <translation>Close file</translation>
    </message>
    <message>
        <source>Вернуться к БД терминала</source>
        <translation>Back to the terminal's database</translation>
    </message>
    <message>
        <source>Закрыть файл БД</source>
        <translation>Close database file</translation>
    </message>
    <message>
        <source>Структура</source>
        <translation>Structure</translation>
    </message>
    <message>
        <source>Колонки, индексы и оператор CREATE этой таблицы</source>
        <translation>This table's columns, indexes and CREATE statement</translation>
    </message>
    <message>
        <source>Структура таблицы</source>
        <translation>Table structure</translation>
    </message>
    <message>
        <source>Экспорт…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>Выгрузить таблицу с отбором и сортировкой в CSV или JSON Lines (Ctrl+E)</source>
        <translation>Export the table, filtered and sorted, to CSV or JSON Lines (Ctrl+E)</translation>
    </message>
    <message>
        <source>Экспорт таблицы</source>
        <translation>Export table</translation>
    </message>
    <message>
        <source>Править файл?</source>
        <translation>Edit the file?</translation>
    </message>
    <message>
        <source>Править файл</source>
        <translation>Edit file</translation>
    </message>
    <message>
        <source>Правки будут записаны в файл %1. На терминал они не попадут.</source>
        <translation>Edits will be written to the file %1. They will not reach the terminal.</translation>
    </message>
    <message>
        <source>Файл БД</source>
        <translation>Database file</translation>
    </message>
    <message>
        <source>Файлы БД (*.db *.sqlite *.sqlite3 *.db3)</source>
        <translation>Database files (*.db *.sqlite *.sqlite3 *.db3)</translation>
    </message>
    <message>
        <source>Все файлы (*)</source>
        <translation>All files (*)</translation>
    </message>
</context>
<context>
    <name>DbCellMenu</name>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Копировать строку</source>
        <translation>Copy row</translation>
    </message>
    <message>
        <source>Изменить в окне…</source>
        <translation>Edit in a window…</translation>
    </message>
    <message>
        <source>Открыть в окне…</source>
        <translation>Open in a window…</translation>
    </message>
    <message>
        <source>Отбор: «%1» пусто</source>
        <translation>Filter: “%1” is empty</translation>
    </message>
    <message>
        <source>Отбор: «%1» = %2</source>
        <translation>Filter: “%1” = %2</translation>
    </message>
    <message>
        <source>Отбор: «%1» не пусто</source>
        <translation>Filter: “%1” is not empty</translation>
    </message>
    <message>
        <source>Отбор: «%1» ≠ %2</source>
        <translation>Filter: “%1” ≠ %2</translation>
    </message>
    <message>
        <source>Установить NULL</source>
        <translation>Set NULL</translation>
    </message>
    <message>
        <source>Вернуть исходное значение</source>
        <translation>Restore original value</translation>
    </message>
    <message>
        <source>Удалить строку…</source>
        <translation>Delete row…</translation>
    </message>
</context>
<context>
    <name>DbConsole</name>
    <message>
        <source>SELECT … — просмотр; иное — изменение без синхронизации</source>
        <translation>SELECT … — view; anything else — change without sync</translation>
    </message>
    <message>
        <source>SELECT … (только чтение)</source>
        <translation>SELECT … (read only)</translation>
    </message>
    <message>
        <source>Выполнить</source>
        <translation>Run</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Результат запроса</source>
        <translation>Query result</translation>
    </message>
    <message>
        <source>Прокрутка строк результата</source>
        <translation>Result rows scroll bar</translation>
    </message>
    <message>
        <source>Прокрутка колонок результата</source>
        <translation>Result columns scroll bar</translation>
    </message>
    <message>
        <source>История</source>
        <translation>History</translation>
    </message>
    <message>
        <source>Запросы к этой БД, выполненные раньше (Ctrl+↑ / Ctrl+↓ — по очереди в редакторе)</source>
        <translation>Statements run on this database before (Ctrl+↑ / Ctrl+↓ step through them in the editor)</translation>
    </message>
    <message>
        <source>История запросов</source>
        <translation>Statement history</translation>
    </message>
    <message>
        <source>Экспорт…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>Выгрузить результат запроса в CSV или JSON Lines</source>
        <translation>Export the query result to CSV or JSON Lines</translation>
    </message>
    <message>
        <source>Экспорт результата</source>
        <translation>Export result</translation>
    </message>
    <message>
        <source>Поиск в истории</source>
        <translation>Search the history</translation>
    </message>
    <message>
        <source>Поиск в истории: </source>
        <translation>Search the history: </translation>
    </message>
    <message>
        <source>Здесь появятся выполненные запросы</source>
        <translation>Statements you run will appear here</translation>
    </message>
    <message>
        <source>Ничего не найдено</source>
        <translation>Nothing found</translation>
    </message>
    <message>
        <source>Подсказки имён</source>
        <translation>Name suggestions</translation>
    </message>
</context>
<context>
    <name>DbDownloader</name>
    <message>
        <source>Терминал не подключён к каналу данных</source>
        <translation>The terminal is not connected to the data channel</translation>
    </message>
    <message>
        <source>Загрузка отменена</source>
        <translation>Download cancelled</translation>
    </message>
    <message>
        <source>Передача прервана: терминал перестал отправлять данные</source>
        <translation>Transfer broken off: the terminal stopped sending data</translation>
    </message>
    <message>
        <source>Не удалось создать файл %1: %2</source>
        <translation>Could not create file %1: %2</translation>
    </message>
    <message>
        <source>снимок из слишком многих файлов</source>
        <translation>the snapshot has too many files</translation>
    </message>
    <message>
        <source>повторный номер передачи %1</source>
        <translation>repeated transfer number %1</translation>
    </message>
    <message>
        <source>на диске недостаточно места</source>
        <translation>not enough disk space</translation>
    </message>
    <message>
        <source>Повреждённый фрагмент %1 файла %2</source>
        <translation>Damaged chunk %1 of file %2</translation>
    </message>
    <message>
        <source>Ошибка записи %1: %2</source>
        <translation>Error writing %1: %2</translation>
    </message>
    <message>
        <source>Контрольная сумма %1 не совпала</source>
        <translation>Checksum of %1 does not match</translation>
    </message>
    <message>
        <source>Сохранено:
%1</source>
        <translation>Saved:
%1</translation>
    </message>
</context>
<context>
    <name>DbExportDialog</name>
    <message>
        <source>Экспорт результата запроса</source>
        <translation>Export query result</translation>
    </message>
    <message>
        <source>Экспорт таблицы «%1»</source>
        <translation>Export table “%1”</translation>
    </message>
    <message>
        <source>Выберите файл</source>
        <translation>Choose a file</translation>
    </message>
    <message>
        <source>Формат</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Формат: </source>
        <translation>Format: </translation>
    </message>
    <message>
        <source>Разделитель</source>
        <translation>Separator</translation>
    </message>
    <message>
        <source>«;» точка с запятой</source>
        <translation>“;” semicolon</translation>
    </message>
    <message>
        <source>«,» запятая</source>
        <translation>“,” comma</translation>
    </message>
    <message>
        <source>табуляция</source>
        <translation>tab</translation>
    </message>
    <message>
        <source>Разделитель: </source>
        <translation>Separator: </translation>
    </message>
    <message>
        <source>BOM в начале файла (для Excel)</source>
        <translation>BOM at the start of the file (for Excel)</translation>
    </message>
    <message>
        <source>Без BOM Excel может показать русский текст неверно</source>
        <translation>Without a BOM, Excel may show Cyrillic text wrongly</translation>
    </message>
    <message>
        <source>BLOB</source>
        <translation>BLOB</translation>
    </message>
    <message>
        <source>текстом Base64</source>
        <translation>as Base64 text</translation>
    </message>
    <message>
        <source>не выгружать</source>
        <translation>leave out</translation>
    </message>
    <message>
        <source>BLOB: </source>
        <translation>BLOB: </translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Путь к файлу</source>
        <translation>File path</translation>
    </message>
    <message>
        <source>Файл: </source>
        <translation>File: </translation>
    </message>
    <message>
        <source>Обзор…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>Выбрать файл для выгрузки</source>
        <translation>Choose the file to export to</translation>
    </message>
    <message>
        <source>Записано строк: %1 из %2</source>
        <translation>Rows written: %1 of %2</translation>
    </message>
    <message>
        <source>Записано строк: %1</source>
        <translation>Rows written: %1</translation>
    </message>
    <message>
        <source>Выгрузить</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Прервать выгрузку; недописанный файл не появится</source>
        <translation>Stop the export; no unfinished file is left</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Файл для выгрузки</source>
        <translation>File to export to</translation>
    </message>
    <message>
        <source>JSON Lines (*.jsonl)</source>
        <translation>JSON Lines (*.jsonl)</translation>
    </message>
    <message>
        <source>CSV (*.csv)</source>
        <translation>CSV (*.csv)</translation>
    </message>
    <message>
        <source>Заменить файл?</source>
        <translation>Replace the file?</translation>
    </message>
    <message>
        <source>Заменить</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>Файл %1 уже существует. Заменить его выгрузкой?</source>
        <translation>The file %1 already exists. Replace it with the export?</translation>
    </message>
</context>
<context>
    <name>DbFilterBar</name>
    <message>
        <source>содержит</source>
        <translation>contains</translation>
    </message>
    <message>
        <source>равно</source>
        <translation>equals</translation>
    </message>
    <message>
        <source>не равно</source>
        <translation>not equal</translation>
    </message>
    <message>
        <source>не содержит</source>
        <translation>does not contain</translation>
    </message>
    <message>
        <source>начинается с</source>
        <translation>starts with</translation>
    </message>
    <message>
        <source>заканчивается на</source>
        <translation>ends with</translation>
    </message>
    <message>
        <source>больше</source>
        <translation>greater than</translation>
    </message>
    <message>
        <source>больше или равно</source>
        <translation>greater or equal</translation>
    </message>
    <message>
        <source>меньше</source>
        <translation>less than</translation>
    </message>
    <message>
        <source>меньше или равно</source>
        <translation>less or equal</translation>
    </message>
    <message>
        <source>одно из списка</source>
        <translation>one of the list</translation>
    </message>
    <message>
        <source>пусто</source>
        <translation>is empty</translation>
    </message>
    <message>
        <source>не пусто</source>
        <translation>is not empty</translation>
    </message>
    <message>
        <source>Поиск по всем колонкам  (Ctrl+F)</source>
        <translation>Search all columns  (Ctrl+F)</translation>
    </message>
    <message>
        <source>Очистить поиск</source>
        <translation>Clear search</translation>
    </message>
    <message>
        <source>＋ Условие</source>
        <translation>＋ Condition</translation>
    </message>
    <message>
        <source>Отбор по значению одной колонки: равно, содержит, больше, пусто…</source>
        <translation>Filter by the value of one column: equals, contains, greater than, empty…</translation>
    </message>
    <message>
        <source>все условия</source>
        <translation>all conditions</translation>
    </message>
    <message>
        <source>любое условие</source>
        <translation>any condition</translation>
    </message>
    <message>
        <source>Своё условие WHERE на SQL</source>
        <translation>Your own WHERE condition in SQL</translation>
    </message>
    <message>
        <source>Сбросить</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Условие включено</source>
        <translation>Condition on</translation>
    </message>
    <message>
        <source>Временно отключить условие</source>
        <translation>Turn the condition off for now</translation>
    </message>
    <message>
        <source>Включить условие</source>
        <translation>Turn the condition on</translation>
    </message>
    <message>
        <source>Колонка: %1</source>
        <translation>Column: %1</translation>
    </message>
    <message>
        <source>Условие: %1</source>
        <translation>Condition: %1</translation>
    </message>
    <message>
        <source>значения через запятую</source>
        <translation>comma-separated values</translation>
    </message>
    <message>
        <source>значение</source>
        <translation>value</translation>
    </message>
    <message>
        <source>Значения разделены точкой с запятой «;»: запятые остаются внутри значений</source>
        <translation>Values are separated by semicolons “;”: commas stay inside the values</translation>
    </message>
    <message>
        <source>Значения разделены запятыми; чтобы запятая осталась внутри значения (89,90 или 3,2%), разделяйте значения «;»</source>
        <translation>Values are separated by commas; to keep a comma inside a value (89,90 or 3,2%), separate the values with “;”</translation>
    </message>
    <message>
        <source>Убрать условие</source>
        <translation>Remove condition</translation>
    </message>
    <message>
        <source>Условие SQL, например  is_sync = 0 AND created_at &gt; '2026-01-01'</source>
        <translation>SQL condition, e.g.  is_sync = 0 AND created_at &gt; '2026-01-01'</translation>
    </message>
</context>
<context>
    <name>DbGrid</name>
    <message>
        <source>Прокрутка строк</source>
        <translation>Rows scroll bar</translation>
    </message>
    <message>
        <source>Прокрутка колонок</source>
        <translation>Columns scroll bar</translation>
    </message>
    <message>
        <source>Выберите таблицу в списке слева</source>
        <translation>Choose a table in the list on the left</translation>
    </message>
    <message>
        <source>Строки не загружены. Исправьте отбор или обновите таблицу (F5).</source>
        <translation>Rows not loaded. Fix the filter or refresh the table (F5).</translation>
    </message>
    <message>
        <source>Ничего не найдено. Измените или сбросьте отбор.</source>
        <translation>Nothing found. Change or reset the filter.</translation>
    </message>
    <message>
        <source>Таблица пуста</source>
        <translation>The table is empty</translation>
    </message>
</context>
<context>
    <name>DbHeaderMenu</name>
    <message>
        <source>Сортировать по возрастанию</source>
        <translation>Sort ascending</translation>
    </message>
    <message>
        <source>Сортировать по убыванию</source>
        <translation>Sort descending</translation>
    </message>
    <message>
        <source>Без сортировки</source>
        <translation>No sorting</translation>
    </message>
    <message>
        <source>Добавить отбор по «%1»</source>
        <translation>Add a filter on “%1”</translation>
    </message>
</context>
<context>
    <name>DbRecordPanel</name>
    <message>
        <source>Запись %1 из %2</source>
        <translation>Record %1 of %2</translation>
    </message>
    <message>
        <source>Запись</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>Предыдущая строка</source>
        <translation>Previous row</translation>
    </message>
    <message>
        <source>Следующая строка</source>
        <translation>Next row</translation>
    </message>
    <message>
        <source>Выберите строку в таблице</source>
        <translation>Select a row in the table</translation>
    </message>
    <message>
        <source>ключ</source>
        <translation>key</translation>
    </message>
    <message>
        <source>Установить NULL</source>
        <translation>Set NULL</translation>
    </message>
    <message>
        <source>Вернуть исходное значение</source>
        <translation>Restore original value</translation>
    </message>
    <message>
        <source>Показано начало: %1 символов из %2. Всё значение — в окне (Shift+Enter в таблице).</source>
        <translation>Showing the first %1 of %2 characters. The whole value — in a window (Shift+Enter in the table).</translation>
    </message>
    <message>
        <source>NULL — пустое значение. Esc — вернуть, как было до правки поля.</source>
        <translation>NULL — empty value. Esc — restore the field as it was before the edit.</translation>
    </message>
    <message>
        <source>Только чтение. Включите «Режим записи», чтобы править.</source>
        <translation>Read only. Turn on “Write mode” to edit.</translation>
    </message>
</context>
<context>
    <name>DbStatusBanner</name>
    <message>
        <source>Подключитесь к терминалу на вкладке «Экран»</source>
        <translation>Connect to a terminal on the “Screen” tab</translation>
    </message>
    <message>
        <source>Скрыть сообщение</source>
        <translation>Hide message</translation>
    </message>
    <message>
        <source>Открыть файл БД…</source>
        <translation>Open database file…</translation>
    </message>
    <message>
        <source>Открыть скачанную копию здесь же, вместо БД терминала</source>
        <translation>Open the downloaded copy here, in place of the terminal's database</translation>
    </message>
    <message>
        <source>Открыть скачанную БД</source>
        <translation>Open the downloaded database</translation>
    </message>
</context>
<context>
    <name>DbStructureDialog</name>
    <message>
        <source>Структура «%1»</source>
        <translation>Structure of “%1”</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Структура читается</source>
        <translation>Reading the structure</translation>
    </message>
    <message>
        <source>Колонки</source>
        <translation>Columns</translation>
    </message>
    <message>
        <source>Имя</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Тип</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Ключ</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>NOT NULL</source>
        <translation>NOT NULL</translation>
    </message>
    <message>
        <source>По умолчанию</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>Индексы</source>
        <translation>Indexes</translation>
    </message>
    <message>
        <source>Нет индексов</source>
        <translation>No indexes</translation>
    </message>
    <message>
        <source> (уникальный)</source>
        <translation> (unique)</translation>
    </message>
    <message>
        <source> (частичный)</source>
        <translation> (partial)</translation>
    </message>
    <message>
        <source>CREATE</source>
        <translation>CREATE</translation>
    </message>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Скопировать оператор CREATE в буфер обмена</source>
        <translation>Copy the CREATE statement to the clipboard</translation>
    </message>
    <message>
        <source>Копировать CREATE</source>
        <translation>Copy CREATE</translation>
    </message>
    <message>
        <source>Оператор CREATE: </source>
        <translation>CREATE statement: </translation>
    </message>
</context>
<context>
    <name>DbTableList</name>
    <message>
        <source>Поиск таблицы</source>
        <translation>Search tables</translation>
    </message>
    <message>
        <source>Таблицы</source>
        <translation>Tables</translation>
    </message>
    <message>
        <source>Таблиц: %1 из %2</source>
        <translation>Tables: %1 of %2</translation>
    </message>
    <message>
        <source>Таблиц: %1</source>
        <translation>Tables: %1</translation>
    </message>
</context>
<context>
    <name>DbToolBar</name>
    <message>
        <source>БД</source>
        <translation>DB</translation>
    </message>
    <message>
        <source>point — основная</source>
        <translation>point — main</translation>
    </message>
    <message>
        <source>logs — журналы</source>
        <translation>logs — journals</translation>
    </message>
    <message>
        <source>БД: %1</source>
        <translation>DB: %1</translation>
    </message>
    <message>
        <source>⟳ Обновить</source>
        <translation>⟳ Refresh</translation>
    </message>
    <message>
        <source>Перечитать список таблиц и строки (F5)</source>
        <translation>Reload the list of tables and the rows (F5)</translation>
    </message>
    <message>
        <source>Режим записи</source>
        <translation>Write mode</translation>
    </message>
    <message>
        <source>Правки пишутся прямо в БД терминала</source>
        <translation>Edits are written straight into the terminal database</translation>
    </message>
    <message>
        <source>Разрешить правку значений и удаление строк</source>
        <translation>Allow editing values and deleting rows</translation>
    </message>
    <message>
        <source>Выполняется запрос</source>
        <translation>Query running</translation>
    </message>
    <message>
        <source>Загрузка БД: %1%</source>
        <translation>Downloading DB: %1%</translation>
    </message>
    <message>
        <source>Отменить</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Скачать БД</source>
        <translation>Download DB</translation>
    </message>
    <message>
        <source>Сохранить копию БД терминала на этот компьютер</source>
        <translation>Save a copy of the terminal database on this computer</translation>
    </message>
    <message>
        <source>Отправить на сервер</source>
        <translation>Send to server</translation>
    </message>
    <message>
        <source>Терминал отправит свою БД и логи на сервер</source>
        <translation>The terminal sends its database and logs to the server</translation>
    </message>
    <message>
        <source>SQL-консоль</source>
        <translation>SQL console</translation>
    </message>
    <message>
        <source>Открыть файл БД…</source>
        <translation>Open database file…</translation>
    </message>
    <message>
        <source>Открыть скачанную копию или любой файл SQLite на этом компьютере</source>
        <translation>Open a downloaded copy or any SQLite file on this computer</translation>
    </message>
    <message>
        <source>Открыть файл БД</source>
        <translation>Open database file</translation>
    </message>
</context>
<context>
    <name>DbValueWindow</name>
    <message>
        <source>%1.%2 — строка %3</source>
        <translation>%1.%2 — row %3</translation>
    </message>
    <message>
        <source>ключ</source>
        <translation>key</translation>
    </message>
    <message>
        <source>только просмотр</source>
        <translation>view only</translation>
    </message>
    <message>
        <source>Перенос строк</source>
        <translation>Wrap lines</translation>
    </message>
    <message>
        <source>Ошибка JSON — строка %1, символ %2: %3</source>
        <translation>JSON error — line %1, character %2: %3</translation>
    </message>
    <message>
        <source>символов: %1</source>
        <translation>characters: %1</translation>
    </message>
    <message>
        <source>Щелчок — перейти к ошибке</source>
        <translation>Click — go to the error</translation>
    </message>
    <message>
        <source>Предыдущая часть</source>
        <translation>Previous part</translation>
    </message>
    <message>
        <source>часть %1 из %2</source>
        <translation>part %1 of %2</translation>
    </message>
    <message>
        <source>Следующая часть</source>
        <translation>Next part</translation>
    </message>
    <message>
        <source>Копировать всё</source>
        <translation>Copy all</translation>
    </message>
    <message>
        <source>Форматировать</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>В одну строку</source>
        <translation>One line</translation>
    </message>
    <message>
        <source>Значение слишком длинное, чтобы показать его целиком: оно показано частями по %1 символов и здесь не редактируется.</source>
        <translation>The value is too long to show whole: it is shown in parts of %1 characters and cannot be edited here.</translation>
    </message>
    <message>
        <source>Это значение не редактируется.</source>
        <translation>This value cannot be edited.</translation>
    </message>
    <message>
        <source>Чтобы править, включите «Режим записи».</source>
        <translation>To edit, turn on “Write mode”.</translation>
    </message>
    <message>
        <source>Ctrl+Enter — готово, Esc — закрыть. Правка попадёт в таблицу, на терминал — по «Сохранить». JSON сохранится в одну строку, как был.</source>
        <translation>Ctrl+Enter — done, Esc — close. The edit goes into the table, and to the terminal on “Save”. The JSON is saved on one line, as it was.</translation>
    </message>
    <message>
        <source>Ctrl+Enter — готово, Esc — закрыть. Правка попадёт в таблицу, на терминал — по «Сохранить».</source>
        <translation>Ctrl+Enter — done, Esc — close. The edit goes into the table, and to the terminal on “Save”.</translation>
    </message>
    <message>
        <source>Пустое значение (SQL NULL) вместо текста</source>
        <translation>Empty value (SQL NULL) instead of text</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Закрыть без изменений?</source>
        <translation>Close without changes?</translation>
    </message>
    <message>
        <source>Не сохранять</source>
        <translation>Don't save</translation>
    </message>
    <message>
        <source>Правка значения не попадёт в таблицу.</source>
        <translation>The edit of the value will not reach the table.</translation>
    </message>
    <message>
        <source>JSON с ошибкой</source>
        <translation>JSON with an error</translation>
    </message>
    <message>
        <source>Сохранить как есть</source>
        <translation>Save as is</translation>
    </message>
    <message>
        <source>Строка %1, символ %2: %3. Программа на терминале может не прочитать такое значение.</source>
        <translation>Line %1, character %2: %3. The program on the terminal may fail to read such a value.</translation>
    </message>
    <message>
        <source>Сохранено в файл: %1 байт</source>
        <translation>Saved to the file: %1 bytes</translation>
    </message>
    <message>
        <source>Файл загружен в ячейку — на терминал попадёт по «Сохранить»</source>
        <translation>The file is loaded into the cell; it reaches the terminal on “Save”</translation>
    </message>
    <message>
        <source>Читается с терминала…</source>
        <translation>Reading from the terminal…</translation>
    </message>
    <message>
        <source>%1 × %2 пикс.</source>
        <translation>%1 × %2 px</translation>
    </message>
    <message>
        <source>Двоичные данные · </source>
        <translation>Binary data · </translation>
    </message>
    <message>
        <source>%1 байт</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>BLOB читается с терминала</source>
        <translation>Reading the BLOB from the terminal</translation>
    </message>
    <message>
        <source>Картинка %1 × %2</source>
        <translation>Picture %1 × %2</translation>
    </message>
    <message>
        <source>Шестнадцатеричный вид: </source>
        <translation>Hex view: </translation>
    </message>
    <message>
        <source>Сохранить в файл…</source>
        <translation>Save to file…</translation>
    </message>
    <message>
        <source>Записать байты значения в файл на этом компьютере</source>
        <translation>Write the value's bytes to a file on this computer</translation>
    </message>
    <message>
        <source>Сохранить BLOB в файл</source>
        <translation>Save BLOB to file</translation>
    </message>
    <message>
        <source>Загрузить из файла…</source>
        <translation>Load from file…</translation>
    </message>
    <message>
        <source>Поставить байты файла новым значением ячейки; на терминал — по «Сохранить»</source>
        <translation>Make a file's bytes the cell's new value; it reaches the terminal on “Save”</translation>
    </message>
    <message>
        <source>Загрузить BLOB из файла</source>
        <translation>Load BLOB from file</translation>
    </message>
    <message>
        <source>Новое значение из файла попадёт в таблицу, на терминал — по «Сохранить».</source>
        <translation>The new value from the file goes into the table, and to the terminal on “Save”.</translation>
    </message>
    <message>
        <source>Чтобы заменить значение файлом, включите «Режим записи».</source>
        <translation>To replace the value with a file, turn on “Write mode”.</translation>
    </message>
    <message>
        <source>Файл для значения</source>
        <translation>File for the value</translation>
    </message>
    <message>
        <source>Файл для нового значения</source>
        <translation>File for the new value</translation>
    </message>
    <message>
        <source>Заменить файл?</source>
        <translation>Replace the file?</translation>
    </message>
    <message>
        <source>Заменить</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>Файл уже существует. Заменить его значением ячейки?</source>
        <translation>The file already exists. Replace it with the cell's value?</translation>
    </message>
</context>
<context>
    <name>Diagnostics</name>
    <message>
        <source>%1 (собрано с %2)</source>
        <translation>%1 (built with %2)</translation>
    </message>
    <message>
        <source>Qt (модуль JPEG)</source>
        <translation>Qt (JPEG plugin)</translation>
    </message>
    <message>
        <source>Декодер JPEG: %1</source>
        <translation>JPEG decoder: %1</translation>
    </message>
    <message>
        <source>Система: %1, %2</source>
        <translation>System: %1, %2</translation>
    </message>
    <message>
        <source>Файл настроек: %1</source>
        <translation>Settings file: %1</translation>
    </message>
    <message>
        <source>Файл журнала: %1</source>
        <translation>Log file: %1</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Настройки:</source>
        <translation>Settings:</translation>
    </message>
    <message>
        <source>не задан</source>
        <translation>not set</translation>
    </message>
    <message>
        <source>задан</source>
        <translation>set</translation>
    </message>
    <message>
        <source>Журнал (последние %1 строк):</source>
        <translation>Log (last %1 lines):</translation>
    </message>
</context>
<context>
    <name>GridCell</name>
    <message>
        <source>Не сохранено: %1</source>
        <translation>Not saved: %1</translation>
    </message>
    <message>
        <source>Значение в окне</source>
        <translation>Value in a window</translation>
    </message>
    <message>
        <source>Значение в окне (Shift+Enter)</source>
        <translation>Value in a window (Shift+Enter)</translation>
    </message>
</context>
<context>
    <name>GridColumnHeader</name>
    <message>
        <source>без типа</source>
        <translation>no type</translation>
    </message>
    <message>
        <source>  ·  ключ</source>
        <translation>  ·  key</translation>
    </message>
    <message>
        <source>
Щелчок — сортировка, правый щелчок — меню</source>
        <translation>
Click — sort, right-click — menu</translation>
    </message>
</context>
<context>
    <name>JsonText</name>
    <message>
        <source>объект не закрыт «}»</source>
        <translation>object not closed with “}”</translation>
    </message>
    <message>
        <source>нет «:» после имени поля</source>
        <translation>no “:” after the field name</translation>
    </message>
    <message>
        <source>массив не закрыт «]»</source>
        <translation>array not closed with “]”</translation>
    </message>
    <message>
        <source>нет «,» между значениями</source>
        <translation>no “,” between values</translation>
    </message>
    <message>
        <source>недопустимое значение</source>
        <translation>invalid value</translation>
    </message>
    <message>
        <source>текст обрывается на числе</source>
        <translation>the text ends inside a number</translation>
    </message>
    <message>
        <source>неверное число</source>
        <translation>invalid number</translation>
    </message>
    <message>
        <source>неверная escape-последовательность</source>
        <translation>invalid escape sequence</translation>
    </message>
    <message>
        <source>неверный символ в строке</source>
        <translation>invalid character in a string</translation>
    </message>
    <message>
        <source>строка не закрыта кавычкой</source>
        <translation>string not closed with a quote</translation>
    </message>
    <message>
        <source>ожидался объект или массив</source>
        <translation>an object or an array was expected</translation>
    </message>
    <message>
        <source>слишком глубокая вложенность</source>
        <translation>nested too deeply</translation>
    </message>
    <message>
        <source>слишком большой документ</source>
        <translation>document too large</translation>
    </message>
    <message>
        <source>лишний текст после JSON</source>
        <translation>extra text after the JSON</translation>
    </message>
    <message>
        <source>ошибка разбора</source>
        <translation>parse error</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Kordex Receiver</source>
        <translation>Kordex Receiver</translation>
    </message>
    <message>
        <source>Введите код</source>
        <translation>Enter the code</translation>
    </message>
    <message>
        <source>Подключить</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Отключить</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Отключить управление</source>
        <translation>Release control</translation>
    </message>
    <message>
        <source>Управление</source>
        <translation>Control</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Экран</source>
        <translation>Screen</translation>
    </message>
    <message>
        <source>База данных</source>
        <translation>Database</translation>
    </message>
    <message>
        <source>Точка</source>
        <translation>Point</translation>
    </message>
    <message>
        <source>Подключиться к сеансу %1? Текущий сеанс %2 будет завершён.</source>
        <translation>Connect to session %1? The current session %2 will end.</translation>
    </message>
    <message>
        <source>Подключение по ссылке</source>
        <translation>Connect from a link</translation>
    </message>
    <message>
        <source>Ссылка не открыта</source>
        <translation>Link not opened</translation>
    </message>
</context>
<context>
    <name>MqttJournal</name>
    <message>
        <source>Журнал MQTT</source>
        <translation>MQTT log</translation>
    </message>
    <message>
        <source>Скрыть сообщения брокера</source>
        <translation>Hide the broker messages</translation>
    </message>
    <message>
        <source>Показать сообщения брокера по этой точке</source>
        <translation>Show the broker messages of this point</translation>
    </message>
    <message>
        <source>Сообщений: %1 · хранятся последние 500, от каждого не больше 2 КБ</source>
        <translation>Messages: %1 · the last 500 are kept, up to 2 KB of each</translation>
    </message>
    <message>
        <source>JSON с отступами</source>
        <translation>Indented JSON</translation>
    </message>
    <message>
        <source>Показывать JSON с отступами или как пришёл</source>
        <translation>Show JSON indented or as received</translation>
    </message>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Скопировать весь журнал в буфер обмена</source>
        <translation>Copy the whole log to the clipboard</translation>
    </message>
    <message>
        <source>вх</source>
        <translation>in</translation>
    </message>
    <message>
        <source>исх</source>
        <translation>out</translation>
    </message>
    <message>
        <source>%1 байт (показаны первые 2048)</source>
        <translation>%1 bytes (first 2048 shown)</translation>
    </message>
    <message>
        <source>%1 байт</source>
        <translation>%1 bytes</translation>
    </message>
</context>
<context>
    <name>PointBroker</name>
    <message>
        <source>Нет устройств точки на связи</source>
        <translation>No devices of the point online</translation>
    </message>
    <message>
        <source>Выгрузка БД…</source>
        <translation>Uploading DB…</translation>
    </message>
    <message>
        <source>Запуск сеанса…</source>
        <translation>Starting session…</translation>
    </message>
    <message>
        <source>Укажите домен и ID точки</source>
        <translation>Enter the domain and point ID</translation>
    </message>
    <message>
        <source>Укажите MQTT-брокер в настройках</source>
        <translation>Set the MQTT broker in the settings</translation>
    </message>
    <message>
        <source>Подключение к брокеру…</source>
        <translation>Connecting to the broker…</translation>
    </message>
    <message>
        <source>Брокер не принял подписку</source>
        <translation>The broker refused the subscription</translation>
    </message>
    <message>
        <source>Брокер: %1, переподключение…</source>
        <translation>Broker: %1, reconnecting…</translation>
    </message>
    <message>
        <source>Нет связи с брокером, переподключение…</source>
        <translation>No connection to the broker, reconnecting…</translation>
    </message>
    <message>
        <source>Брокер отклонил подписку на ответы</source>
        <translation>The broker refused the subscription to replies</translation>
    </message>
    <message>
        <source>брокер отклонил клиента</source>
        <translation>the broker refused the client</translation>
    </message>
    <message>
        <source>брокер недоступен</source>
        <translation>the broker is unreachable</translation>
    </message>
    <message>
        <source>неверный логин или пароль брокера</source>
        <translation>wrong broker login or password</translation>
    </message>
    <message>
        <source>нет соединения с брокером</source>
        <translation>no connection to the broker</translation>
    </message>
    <message>
        <source>ошибка %1</source>
        <translation>error %1</translation>
    </message>
    <message>
        <source>«%1»: команда не отправлена</source>
        <translation>“%1”: command not sent</translation>
    </message>
    <message>
        <source>выгрузка БД на сервер…</source>
        <translation>uploading DB to the server…</translation>
    </message>
    <message>
        <source>запуск сеанса…</source>
        <translation>starting session…</translation>
    </message>
    <message>
        <source>ошибка</source>
        <translation>error</translation>
    </message>
    <message>
        <source>«%1»: БД отправлена на сервер</source>
        <translation>“%1”: DB sent to the server</translation>
    </message>
    <message>
        <source>«%1»: не прислала код сеанса</source>
        <translation>“%1”: sent no session code</translation>
    </message>
    <message>
        <source>«%1»: сеанс начат</source>
        <translation>“%1”: session started</translation>
    </message>
    <message>
        <source>«%1» не ответила: MQTT на точке выключен или касса не на связи</source>
        <translation>“%1” did not reply: MQTT is off at the point or the till is offline</translation>
    </message>
</context>
<context>
    <name>PointTrafficLog</name>
    <message>
        <source>%1 %2 %3 (%4 байт%5)
%6</source>
        <translation>%1 %2 %3 (%4 bytes%5)
%6</translation>
    </message>
    <message>
        <source>вх</source>
        <translation>in</translation>
    </message>
    <message>
        <source>исх</source>
        <translation>out</translation>
    </message>
    <message>
        <source>, показаны первые %1</source>
        <translation>, first %1 shown</translation>
    </message>
</context>
<context>
    <name>PointView</name>
    <message>
        <source>Домен</source>
        <translation>Domain</translation>
    </message>
    <message>
        <source>ID точки</source>
        <translation>Point ID</translation>
    </message>
    <message>
        <source>Недавние точки</source>
        <translation>Recent points</translation>
    </message>
    <message>
        <source>Недавние точки: домен и ID последних 10 просмотренных</source>
        <translation>Recent points: domain and ID of the last 10 watched</translation>
    </message>
    <message>
        <source>Показать</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Отключиться</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Поиск устройства</source>
        <translation>Search devices</translation>
    </message>
    <message>
        <source>Имя, ID узла, тип или версия; без учёта регистра</source>
        <translation>Name, node ID, type or version; case-insensitive</translation>
    </message>
    <message>
        <source>Устройств: %1 из %2</source>
        <translation>Devices: %1 of %2</translation>
    </message>
    <message>
        <source>Показывать ушедшие</source>
        <translation>Show departed</translation>
    </message>
    <message>
        <source>Оставлять в списке устройства, которые ушли со связи, до конца просмотра точки</source>
        <translation>Keep devices that went offline in the list until you stop watching the point</translation>
    </message>
    <message>
        <source>Устройства точки</source>
        <translation>Devices of the point</translation>
    </message>
    <message>
        <source> · главная касса</source>
        <translation> · main till</translation>
    </message>
    <message>
        <source>%1, версия %2</source>
        <translation>%1, version %2</translation>
    </message>
    <message>
        <source> · ушло в %1</source>
        <translation> · left at %1</translation>
    </message>
    <message>
        <source> · в сети с %1</source>
        <translation> · online since %1</translation>
    </message>
    <message>
        <source>Устройство сообщило об уходе или потеряло связь</source>
        <translation>The device reported leaving or lost its connection</translation>
    </message>
    <message>
        <source>Время последнего сообщения устройства о себе</source>
        <translation>Time of the device's last message about itself</translation>
    </message>
    <message>
        <source>Смотреть экран</source>
        <translation>View screen</translation>
    </message>
    <message>
        <source>Запросить БД</source>
        <translation>Request DB</translation>
    </message>
</context>
<context>
    <name>RemoteDb</name>
    <message>
        <source>Терминал не ответил вовремя</source>
        <translation>The terminal did not reply in time</translation>
    </message>
    <message>
        <source>Терминал не ответил вовремя: изменение могло быть выполнено. Обновите таблицу, прежде чем повторять.</source>
        <translation>The terminal did not reply in time: the change may have been made. Refresh the table before trying again.</translation>
    </message>
    <message>
        <source>терминал не ответил вовремя — изменение могло быть выполнено, обновите таблицу</source>
        <translation>the terminal did not reply in time — the change may have been made, refresh the table</translation>
    </message>
    <message>
        <source>строка не найдена — возможно, её уже изменили или удалили на терминале</source>
        <translation>row not found — it may have been changed or deleted on the terminal</translation>
    </message>
    <message>
        <source>Сохранено строк: %1, не сохранено: %2, без ответа: %3
</source>
        <translation>Rows saved: %1, not saved: %2, no reply: %3
</translation>
    </message>
    <message>
        <source>Сохранено строк: %1, не сохранено: %2
</source>
        <translation>Rows saved: %1, not saved: %2
</translation>
    </message>
    <message>
        <source>Сохранено строк: %1, изменения отправлены в синхронизацию</source>
        <translation>Rows saved: %1, changes sent to sync</translation>
    </message>
    <message>
        <source>Сохранено строк: %1 (только на терминале, без синхронизации)</source>
        <translation>Rows saved: %1 (on the terminal only, without sync)</translation>
    </message>
    <message>
        <source>ключ таблицы неизвестен — строку нельзя однозначно найти на терминале</source>
        <translation>the table key is unknown — the row cannot be found for certain on the terminal</translation>
    </message>
    <message>
        <source>нет значения ключа «%1» — строку нельзя однозначно найти на терминале</source>
        <translation>no value of the key “%1” — the row cannot be found for certain on the terminal</translation>
    </message>
    <message>
        <source>Показаны первые %1 таблиц из %2</source>
        <translation>Showing the first %1 tables of %2</translation>
    </message>
    <message>
        <source>Строка %1: %2</source>
        <translation>Row %1: %2</translation>
    </message>
    <message>
        <source>без ответа</source>
        <translation>no reply</translation>
    </message>
    <message>
        <source>Строка %1 не удалена: %2</source>
        <translation>Row %1 not deleted: %2</translation>
    </message>
    <message>
        <source>Строка не найдена — возможно, её уже удалили на терминале</source>
        <translation>Row not found — it may already have been deleted on the terminal</translation>
    </message>
    <message>
        <source>Строка удалена (только на терминале, без синхронизации)</source>
        <translation>Row deleted (on the terminal only, without sync)</translation>
    </message>
    <message>
        <source>Показаны первые %1 строк</source>
        <translation>Showing the first %1 rows</translation>
    </message>
    <message>
        <source>Строк: %1</source>
        <translation>Rows: %1</translation>
    </message>
    <message>
        <source>Изменено строк: %1</source>
        <translation>Rows changed: %1</translation>
    </message>
    <message>
        <source>Создание снимка БД на терминале…</source>
        <translation>Making a DB snapshot on the terminal…</translation>
    </message>
    <message>
        <source>Отправка БД на сервер…</source>
        <translation>Sending the DB to the server…</translation>
    </message>
    <message>
        <source>БД и логи отправлены на сервер</source>
        <translation>DB and logs sent to the server</translation>
    </message>
</context>
<context>
    <name>RemoteDbModel</name>
    <message>
        <source>&lt;BLOB %1 байт&gt;</source>
        <translation>&lt;BLOB %1 bytes&gt;</translation>
    </message>
</context>
<context>
    <name>ReplayBar</name>
    <message>
        <source>Пауза</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Воспроизвести</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>Воспроизведение и пауза (Пробел)</source>
        <translation>Play and pause (Space)</translation>
    </message>
    <message>
        <source>Скорость %1×</source>
        <translation>Speed %1×</translation>
    </message>
    <message>
        <source>Позиция записи</source>
        <translation>Recording position</translation>
    </message>
    <message>
        <source>Закрыть запись</source>
        <translation>Close recording</translation>
    </message>
</context>
<context>
    <name>ScreenCapture</name>
    <message>
        <source>Нет изображения для снимка</source>
        <translation>No picture to take a screenshot of</translation>
    </message>
    <message>
        <source>Снимок экрана скопирован в буфер обмена</source>
        <translation>Screenshot copied to the clipboard</translation>
    </message>
    <message>
        <source>Снимок экрана сохранён: %1</source>
        <translation>Screenshot saved: %1</translation>
    </message>
    <message>
        <source>Не удалось сохранить снимок экрана: %1</source>
        <translation>Could not save the screenshot: %1</translation>
    </message>
    <message>
        <source>Папка для снимков не выбрана</source>
        <translation>No screenshot folder chosen</translation>
    </message>
    <message>
        <source>папка %1 не найдена</source>
        <translation>folder %1 not found</translation>
    </message>
    <message>
        <source>нет свободного имени файла</source>
        <translation>no free file name</translation>
    </message>
</context>
<context>
    <name>ScreenTools</name>
    <message>
        <source>Снимок экрана</source>
        <translation>Screenshot</translation>
    </message>
    <message>
        <source>Копировать (Ctrl+Shift+C) или сохранить в PNG (Ctrl+Shift+S) снимок экрана терминала</source>
        <translation>Copy (Ctrl+Shift+C) or save as PNG (Ctrl+Shift+S) a screenshot of the terminal</translation>
    </message>
    <message>
        <source>Копировать в буфер обмена (Ctrl+Shift+C)</source>
        <translation>Copy to the clipboard (Ctrl+Shift+C)</translation>
    </message>
    <message>
        <source>Сохранить в PNG (Ctrl+Shift+S)</source>
        <translation>Save as PNG (Ctrl+Shift+S)</translation>
    </message>
    <message>
        <source>Папка для снимков…</source>
        <translation>Screenshot folder…</translation>
    </message>
    <message>
        <source>Отправить клавиши</source>
        <translation>Send keys</translation>
    </message>
    <message>
        <source>Сочетания, которые перехватывает этот компьютер (Ctrl+Shift+K)</source>
        <translation>Shortcuts that this computer intercepts (Ctrl+Shift+K)</translation>
    </message>
    <message>
        <source>Вставить как ввод</source>
        <translation>Paste as typing</translation>
    </message>
    <message>
        <source>Набрать текст из буфера обмена на клавиатуре терминала (Ctrl+Shift+V); Esc останавливает</source>
        <translation>Type the clipboard's text on the terminal's keyboard (Ctrl+Shift+V); Esc stops</translation>
    </message>
    <message>
        <source>Масштаб %1 %</source>
        <translation>Zoom %1 %</translation>
    </message>
    <message>
        <source>Масштаб: вписать</source>
        <translation>Zoom: fit</translation>
    </message>
    <message>
        <source>Вписать (Ctrl+0), 1:1 (Ctrl+1), крупнее и мельче (Ctrl+= и Ctrl+−, Ctrl+колесо без управления)</source>
        <translation>Fit (Ctrl+0), 1:1 (Ctrl+1), larger and smaller (Ctrl+= and Ctrl+−, Ctrl+wheel without control)</translation>
    </message>
    <message>
        <source>Вписать в окно (Ctrl+0)</source>
        <translation>Fit to window (Ctrl+0)</translation>
    </message>
    <message>
        <source>Крупнее (Ctrl+=)</source>
        <translation>Larger (Ctrl+=)</translation>
    </message>
    <message>
        <source>Мельче (Ctrl+−)</source>
        <translation>Smaller (Ctrl+−)</translation>
    </message>
    <message>
        <source>Статистика</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>Кадры, поток, декодирование, задержка и потери сеанса (F12)</source>
        <translation>Frames, bit rate, decoding, delay and losses of the session (F12)</translation>
    </message>
    <message>
        <source>Запись</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>Идёт запись в %1 (Ctrl+Shift+R — остановить)</source>
        <translation>Recording to %1 (Ctrl+Shift+R — stop)</translation>
    </message>
    <message>
        <source>Записывать сеанс в файл для проверки (Ctrl+Shift+R)</source>
        <translation>Record the session to a file for review (Ctrl+Shift+R)</translation>
    </message>
    <message>
        <source>Запись идёт</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>Открыть запись…</source>
        <translation>Open recording…</translation>
    </message>
    <message>
        <source>Воспроизвести записанный сеанс, без подключения (Ctrl+O)</source>
        <translation>Play a recorded session, without connecting (Ctrl+O)</translation>
    </message>
</context>
<context>
    <name>ScreenView</name>
    <message>
        <source>Ожидание изображения</source>
        <translation>Waiting for the picture</translation>
    </message>
    <message>
        <source>Нет подключения</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>Папка для записей сеансов</source>
        <translation>Folder for session recordings</translation>
    </message>
    <message>
        <source>Открыть запись сеанса</source>
        <translation>Open a session recording</translation>
    </message>
    <message>
        <source>Записи сеансов (*.kdxrec)</source>
        <translation>Session recordings (*.kdxrec)</translation>
    </message>
    <message>
        <source>В буфере обмена нет текста для ввода</source>
        <translation>The clipboard holds no text to type</translation>
    </message>
    <message>
        <source>Текст длиннее %1 символов не вводится</source>
        <translation>Text longer than %1 characters is not typed</translation>
    </message>
    <message>
        <source>Ввести на терминале %1 символов из буфера обмена?</source>
        <translation>Type %1 characters from the clipboard on the terminal?</translation>
    </message>
    <message>
        <source>Вставить как ввод</source>
        <translation>Paste as typing</translation>
    </message>
    <message>
        <source>Ввести</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Папка для снимков экрана</source>
        <translation>Folder for screenshots</translation>
    </message>
</context>
<context>
    <name>SessionRecorder</name>
    <message>
        <source>Нет сеанса для записи</source>
        <translation>No session to record</translation>
    </message>
    <message>
        <source>Папка для записей не выбрана</source>
        <translation>No recording folder chosen</translation>
    </message>
    <message>
        <source>Не удалось начать запись: %1</source>
        <translation>Could not start recording: %1</translation>
    </message>
    <message>
        <source>Идёт запись: %1</source>
        <translation>Recording: %1</translation>
    </message>
    <message>
        <source>Запись сохранена: %1</source>
        <translation>Recording saved: %1</translation>
    </message>
    <message>
        <source>Запись остановлена: на диске осталось меньше 200 МБ. Сохранено: %1</source>
        <translation>Recording stopped: less than 200 MB left on the disk. Saved: %1</translation>
    </message>
    <message>
        <source>Запись остановлена: диск не успевает записывать. Сохранено: %1</source>
        <translation>Recording stopped: the disk cannot keep up. Saved: %1</translation>
    </message>
    <message>
        <source>Запись остановлена: ошибка записи (%1). Сохранено: %2</source>
        <translation>Recording stopped: write error (%1). Saved: %2</translation>
    </message>
    <message>
        <source>папка %1 не найдена</source>
        <translation>folder %1 not found</translation>
    </message>
    <message>
        <source>на диске меньше 200 МБ</source>
        <translation>less than 200 MB on the disk</translation>
    </message>
    <message>
        <source>нет свободного имени файла</source>
        <translation>no free file name</translation>
    </message>
</context>
<context>
    <name>SessionReplay</name>
    <message>
        <source>Файл не является записью сеанса: %1</source>
        <translation>The file is not a session recording: %1</translation>
    </message>
    <message>
        <source>Не удалось открыть запись: %1</source>
        <translation>Could not open the recording: %1</translation>
    </message>
    <message>
        <source>Запись слишком велика для воспроизведения: %1</source>
        <translation>The recording is too large to play: %1</translation>
    </message>
    <message>
        <source>Запись обрывается; воспроизводится до последней целой записи</source>
        <translation>The recording is cut short; playing up to the last whole entry</translation>
    </message>
</context>
<context>
    <name>SettingsDialog</name>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Сервер</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>UDP-порт</source>
        <translation>UDP port</translation>
    </message>
    <message>
        <source>Токен</source>
        <translation>Token</translation>
    </message>
    <message>
        <source>Язык интерфейса</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>Системный</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Язык сменится при следующем запуске</source>
        <translation>The language changes at the next start</translation>
    </message>
    <message>
        <source>MQTT-брокер точек</source>
        <translation>MQTT broker of the points</translation>
    </message>
    <message>
        <source>Хост</source>
        <translation>Host</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Логин</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Пароль</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Хранилище паролей недоступно: токен и пароль сохранятся только до закрытия программы</source>
        <translation>The password store is unavailable: the token and password are kept only until the program closes</translation>
    </message>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Версия</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Декодер JPEG</source>
        <translation>JPEG decoder</translation>
    </message>
    <message>
        <source>Журнал</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>не ведётся</source>
        <translation>not kept</translation>
    </message>
    <message>
        <source>Скопировать диагностику</source>
        <translation>Copy diagnostics</translation>
    </message>
    <message>
        <source>Скопировано</source>
        <translation>Copied</translation>
    </message>
</context>
<context>
    <name>SnapshotDb</name>
    <message>
        <source>Недоступно для снимка БД</source>
        <translation>Not available for a database snapshot</translation>
    </message>
    <message>
        <source>Не выбран файл БД</source>
        <translation>No database file chosen</translation>
    </message>
    <message>
        <source>Файл не найден: %1</source>
        <translation>File not found: %1</translation>
    </message>
    <message>
        <source>Снимок БД закрыт</source>
        <translation>The database snapshot was closed</translation>
    </message>
    <message>
        <source>Снимок БД не открыт</source>
        <translation>No database snapshot is open</translation>
    </message>
</context>
<context>
    <name>StatsPanel</name>
    <message>
        <source>Кадров в секунду: %1 · %2 КБ/с</source>
        <translation>Frames per second: %1 · %2 KB/s</translation>
    </message>
    <message>
        <source>Декодирование: среднее %1 мс, худшее %2 мс</source>
        <translation>Decoding: mean %1 ms, worst %2 ms</translation>
    </message>
    <message>
        <source>Задержка до экрана: p50 %1 мс, p95 %2 мс</source>
        <translation>Delay to screen: p50 %1 ms, p95 %2 ms</translation>
    </message>
    <message>
        <source>Пропущено перекрытых: %1 · переоткрытий: %2</source>
        <translation>Overlapped skipped: %1 · reopenings: %2</translation>
    </message>
    <message>
        <source>UDP: фрагментов %1, потеряно %2, дублей %3, без подтверждения %4</source>
        <translation>UDP: fragments %1, lost %2, duplicates %3, unacknowledged %4</translation>
    </message>
    <message>
        <source>%1 · экран %2 × %3</source>
        <translation>%1 · screen %2 × %3</translation>
    </message>
    <message>
        <source>Кадров/с и задержка за 60 с</source>
        <translation>Frames/s and delay over 60 s</translation>
    </message>
</context>
<context>
    <name>TableExporter</name>
    <message>
        <source>Нет открытой таблицы</source>
        <translation>No table is open</translation>
    </message>
    <message>
        <source>Нет результата запроса</source>
        <translation>No query result</translation>
    </message>
    <message>
        <source>Выгрузка уже идёт</source>
        <translation>An export is already running</translation>
    </message>
    <message>
        <source>Не выбран файл</source>
        <translation>No file chosen</translation>
    </message>
    <message>
        <source>Файл %1 уже существует</source>
        <translation>The file %1 already exists</translation>
    </message>
    <message>
        <source>Не удалось создать файл %1: </source>
        <translation>Could not create the file %1: </translation>
    </message>
    <message>
        <source>Не удалось записать файл %1: </source>
        <translation>Could not write the file %1: </translation>
    </message>
    <message>
        <source>Выгрузка отменена</source>
        <translation>Export cancelled</translation>
    </message>
    <message>
        <source>Выгружено строк: %1</source>
        <translation>Rows exported: %1</translation>
    </message>
    <message>
        <source> (BLOB без содержимого: %1)</source>
        <translation> (BLOBs without content: %1)</translation>
    </message>
    <message>
        <source>Не удалось прочитать BLOB из столбца «%1»: %2</source>
        <translation>Could not read the BLOB in column “%1”: %2</translation>
    </message>
</context>
<context>
    <name>TableStructure</name>
    <message>
        <source>&lt;выражение&gt;</source>
        <translation>&lt;expression&gt;</translation>
    </message>
</context>
<context>
    <name>VideoReceiver</name>
    <message>
        <source>Подключено, ожидание видео</source>
        <translation>Connected, waiting for video</translation>
    </message>
    <message>
        <source>Не подключено</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>Введите код</source>
        <translation>Enter the code</translation>
    </message>
    <message>
        <source>Укажите токен в настройках</source>
        <translation>Set the token in the settings</translation>
    </message>
    <message>
        <source>Поиск комнаты…</source>
        <translation>Looking up the room…</translation>
    </message>
    <message>
        <source>Комната не найдена</source>
        <translation>Room not found</translation>
    </message>
    <message>
        <source>Неподдерживаемый ответ сервера</source>
        <translation>Unsupported server reply</translation>
    </message>
    <message>
        <source>Неверный токен</source>
        <translation>Invalid token</translation>
    </message>
    <message>
        <source>Ошибка сервера: %1</source>
        <translation>Server error: %1</translation>
    </message>
    <message>
        <source>Регистрация…</source>
        <translation>Registering…</translation>
    </message>
    <message>
        <source>Связь потеряна, переподключение…</source>
        <translation>Connection lost, reconnecting…</translation>
    </message>
    <message>
        <source>Подключено</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>Нет видео %1 с</source>
        <translation>No video for %1 s</translation>
    </message>
    <message>
        <source>Отключено</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>Не удалось найти адрес сервера: %1</source>
        <translation>Could not find the server address: %1</translation>
    </message>
    <message>
        <source>Комната не найдена или неверный токен</source>
        <translation>Room not found or invalid token</translation>
    </message>
    <message>
        <source>Управление: %1</source>
        <translation>Control: %1</translation>
    </message>
</context>
</TS>
